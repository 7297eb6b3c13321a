// Flags, width and precision of one conversion, and the text they make of a
// value, in the firmware print dialect.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace decoder {

// Padding, and the zeros a precision asks of a number, stop at this many
// characters, so that no record can make the decoder build huge text.
inline constexpr uint32_t MaxFieldWidth = 1024;

struct FieldOptions {
  bool leftJustify = false;  // '-'
  bool plusSign = false;     // '+': sign on positive signed values
  bool spaceSign = false;    // ' ': space before positive signed values
  bool zeroPad = false;      // '0': pad numbers with zeros, not spaces
  uint32_t width = 0;
  std::optional<uint32_t> precision;  // numbers: minimum digits; strings: maximum characters
};

// Spaces up to the width (in characters), in front or, left-justified, after.
std::string PadField(std::string text, const FieldOptions &options);

// %d: a signed decimal number.
std::string FormatSigned(int64_t value, const FieldOptions &options);

// %x and %X: an unsigned hex number.
std::string FormatHex(uint64_t value, bool uppercase, const FieldOptions &options);

}  // namespace decoder
