// What a debug message's pointer arguments point at, read from guest memory
// as it was when the message was reported. Every read is bounded and stops
// cleanly at memory that cannot be read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Decoder/Decode.h"

namespace decoder {

// Strings are read no further than this many characters.
inline constexpr uint32_t MaxStringCharacters = 1024;

// A value rendered from guest memory: text, then a mark when the read
// failed or stopped early. Text without a mark is padded to the field width;
// a marked value is not.
struct GuestValue {
  std::string text;
  std::string mark;
};

// view.memory is not null in each of these. An address whose first byte
// cannot be read is a bad pointer in a whole view, and shown as its address
// in a partial one.

// %a: ASCII characters up to the NUL, at most maxCharacters (a precision)
// and at most MaxStringCharacters. Characters are read one at a time, so a
// string that ends just before unreadable memory reads whole, and none past
// maxCharacters is touched.
GuestValue ReadAsciiString(const GuestView &view, support::GuestAddress address, std::optional<uint32_t> maxCharacters);

// %s and %S: UTF-16 code units up to the NUL, bounded the same way, as UTF-8.
GuestValue ReadUtf16String(const GuestView &view, support::GuestAddress address, std::optional<uint32_t> maxCharacters);

// %g: the 16 bytes of an EFI_GUID, in the 8-4-4-4-12 form.
GuestValue ReadGuid(const GuestView &view, support::GuestAddress address);

// %t: the 16 bytes of an EFI_TIME, as "MM/DD/YYYY HH:MM:SS".
GuestValue ReadTime(const GuestView &view, support::GuestAddress address);

// "<pointer 0x...>": an address that cannot be followed here.
std::string PointerMark(support::GuestAddress address);

}  // namespace decoder
