/*
 * Reads the strings, GUIDs and times that pointer arguments refer to and returns each as text plus
 * a mark. Both string readers share ReadCharacters, which passes characters to a callback and
 * returns the mark, so text read before a failure is kept. ReadGuid and ReadTime share
 * ReadSixteenBytes, which gives the whole block or nothing.
 */
#include "Decoder/GuestReads.h"

#include <array>
#include <cstdio>
#include <vector>

#include "Support/LittleEndian.h"
#include "Support/Text.h"
#include "Support/Utf16.h"

namespace decoder {

namespace {

std::string AddressMark(const char *what, uint64_t address) {
  // Eight digits are a minimum: a string running off the 32-bit space is marked at 0x100000000,
  // nine digits, which still fits.
  char text[40];
  std::snprintf(text, sizeof(text), "<%s 0x%08llX>", what, static_cast<unsigned long long>(address));
  return text;
}

std::string UnreadableMark(const GuestView &view, support::GuestAddress address) {
  return view.extent == GuestView::Extent::Whole ? AddressMark("bad pointer", address) : PointerMark(address);
}

// Reads characters of unitSize bytes from address until a zero one, the
// limit, or memory that cannot be read (including the end of the 32-bit
// address space). Hands each character to append.
template <typename Append>
std::string ReadCharacters(const GuestView &view, support::GuestAddress address, uint32_t unitSize,
                           std::optional<uint32_t> maxCharacters, Append append) {
  uint32_t limit = maxCharacters && *maxCharacters < MaxStringCharacters ? *maxCharacters : MaxStringCharacters;
  for (uint32_t count = 0; count < limit; ++count) {
    // Computed in 64 bits so that the address cannot wrap round to 0 before the range check.
    uint64_t at = uint64_t(address) + uint64_t(count) * unitSize;
    // Zeroed so that a one-byte character, read below as 16 bits, has a zero high byte.
    uint8_t bytes[2] = {};
    if (at + unitSize - 1 > UINT32_MAX || !view.memory->Read(support::GuestAddress(at), bytes, unitSize)) {
      return count == 0 ? UnreadableMark(view, address) : AddressMark("unreadable at", at);
    }
    const uint16_t unit = *support::ReadLe16(bytes, 0);
    if (unit == 0) {
      return "";
    }
    append(unit);
  }
  // No NUL came within the limit. A precision of up to 1024 is then a normal end without a mark;
  // 1025, or none, gives the cut mark. Precision 0 reads nothing, so even a bad pointer yields
  // empty text.
  bool cutByBound = !maxCharacters || *maxCharacters > MaxStringCharacters;
  return cutByBound ? "<cut at " + std::to_string(MaxStringCharacters) + " characters>" : "";
}

std::optional<std::array<uint8_t, 16>> ReadSixteenBytes(const GuestView &view, support::GuestAddress address) {
  std::array<uint8_t, 16> bytes{};
  if (uint64_t(address) + bytes.size() - 1 > UINT32_MAX || !view.memory->Read(address, bytes.data(), bytes.size())) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace

std::string PointerMark(support::GuestAddress address) { return AddressMark("pointer", address); }

GuestValue ReadAsciiString(const GuestView &view, support::GuestAddress address,
                           std::optional<uint32_t> maxCharacters) {
  GuestValue value;
  value.mark = ReadCharacters(view, address, 1, maxCharacters, [&](uint16_t c) { value.text += char(c); });
  return value;
}

GuestValue ReadUtf16String(const GuestView &view, support::GuestAddress address,
                           std::optional<uint32_t> maxCharacters) {
  // Units are gathered first and converted together, so both halves of a surrogate pair reach the
  // same conversion.
  std::vector<uint16_t> units;
  GuestValue value;
  value.mark = ReadCharacters(view, address, 2, maxCharacters, [&](uint16_t unit) { units.push_back(unit); });
  value.text = support::Utf16ToUtf8(units);
  return value;
}

GuestValue ReadGuid(const GuestView &view, support::GuestAddress address) {
  auto bytes = ReadSixteenBytes(view, address);
  return bytes ? GuestValue{support::FormatGuid(*bytes), ""} : GuestValue{"", UnreadableMark(view, address)};
}

GuestValue ReadTime(const GuestView &view, support::GuestAddress address) {
  auto bytes = ReadSixteenBytes(view, address);
  if (!bytes) {
    return {"", UnreadableMark(view, address)};
  }
  // EFI_TIME: UINT16 Year, UINT8 Month, Day, Hour, Minute, Second, ...
  const auto &t = *bytes;
  // The fields are not range-checked, but even 255/255/65535 255:255:255 takes only 25 characters.
  char text[40];
  std::snprintf(text, sizeof(text), "%02u/%02u/%04u %02u:%02u:%02u", t[2], t[3], unsigned(*support::ReadLe16(t, 0)),
                t[4], t[5], t[6]);
  return {text, ""};
}

}  // namespace decoder
