// Hex text as the tools write and read it: 32-bit values as 0x-prefixed 8
// digits, byte strings as two lowercase digits a byte.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Support/Expected.h"
#include "Support/Text.h"

namespace support {

inline constexpr char HexDigits[] = "0123456789abcdef";
inline constexpr char UpperHexDigits[] = "0123456789ABCDEF";

// Decoded text spells its digits in upper case, as firmware print routines
// do; JSON and byte strings in lower case.
enum class HexCase { Lower, Upper };

inline std::string Hex32(uint32_t value, HexCase letters = HexCase::Lower) {
  const char *digits = letters == HexCase::Upper ? UpperHexDigits : HexDigits;
  std::string text = "0x00000000";
  for (int digit = 0; digit < 8; ++digit) text[9 - digit] = digits[(value >> (4 * digit)) & 0xF];
  return text;
}

// As few lowercase digits as the value needs, at least one, no prefix: "2c".
inline std::string HexNumber(uint32_t value) {
  std::string text;
  do {
    text.insert(text.begin(), HexDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return text;
}

inline std::string HexBytes(std::span<const uint8_t> bytes, std::string_view separator = {}) {
  std::string text;
  for (size_t index = 0; index < bytes.size(); ++index) {
    if (index != 0) text += separator;
    text += HexDigits[bytes[index] >> 4];
    text += HexDigits[bytes[index] & 0xF];
  }
  return text;
}

// 0 to 15 for a hex digit of either case, else -1.
constexpr int HexDigitValue(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// Two digits a byte, either case; any of separators may stand between two
// bytes (never inside one). Errors: "odd number of hex digits",
// "'x' is not a hex digit".
inline Expected<std::vector<uint8_t>> ParseHexBytes(std::string_view text, std::string_view separators = {}) {
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  int high = -1;
  for (char c : text) {
    if (separators.find(c) != std::string_view::npos) {
      if (high >= 0) return Fail("odd number of hex digits");
      continue;
    }
    const int digit = HexDigitValue(c);
    if (digit < 0) return Fail(Quote(std::string_view(&c, 1)) + " is not a hex digit");
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(uint8_t(high << 4 | digit));
      high = -1;
    }
  }
  if (high >= 0) return Fail("odd number of hex digits");
  return bytes;
}

// 1 to 8 hex digits, with or without a 0x/0X prefix.
inline std::optional<uint32_t> ParseHex32(std::string_view text) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.empty() || text.size() > 8) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    const int digit = HexDigitValue(c);
    if (digit < 0) return std::nullopt;
    value = value << 4 | uint32_t(digit);
  }
  return value;
}

}  // namespace support
