/*
 * Converts between hex text and bytes or 32-bit numbers. Both parsers go through HexDigitValue and
 * reject the whole text at a bad digit, returning no partial result.
 */
#include "Decoder/Hex.h"

#include "Support/HexText.h"

namespace decoder {

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace

std::string BytesToHex(std::span<const uint8_t> bytes) { return support::HexBytes(bytes); }

support::Expected<std::vector<uint8_t>> HexToBytes(std::string_view text) {
  // An even length also keeps text[i + 1] below in range.
  if (text.size() % 2 != 0) {
    return support::Fail("odd number of hex digits");
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = HexDigitValue(text[i]);
    int low = HexDigitValue(text[i + 1]);
    if (high < 0 || low < 0) {
      return support::Fail("bad hex digits");
    }
    // The first digit is the high half: "4F" gives 4 << 4 | 15 = 0x4F.
    bytes.push_back(uint8_t(high << 4 | low));
  }
  return bytes;
}

std::optional<uint32_t> ParseHex32(std::string_view text) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
  }
  // Checked after the prefix is gone, so "0x" alone fails; eight digits are the most 32 bits hold.
  if (text.empty() || text.size() > 8) {
    return std::nullopt;
  }
  uint32_t value = 0;
  for (char c : text) {
    int digit = HexDigitValue(c);
    if (digit < 0) {
      return std::nullopt;
    }
    value = value << 4 | uint32_t(digit);
  }
  return value;
}

}  // namespace decoder
