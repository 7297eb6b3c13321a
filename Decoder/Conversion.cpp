#include "Decoder/Conversion.h"

#include <algorithm>

namespace decoder {

namespace {

// Digits and '*' values saturate here; the text they make is bounded where
// it is built.
constexpr uint32_t MaxFieldNumber = 0x7FFFFFFF;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A '*' value is a signed int: a negative width means left-justified, a
// negative precision means none given.
void ApplyStarValue(Conversion &conversion, bool inPrecision, uint32_t raw) {
  int64_t value = int32_t(raw);
  if (inPrecision) {
    conversion.field.precision = value < 0 ? std::nullopt : std::optional<uint32_t>(uint32_t(value));
  } else {
    conversion.field.leftJustify = conversion.field.leftJustify || value < 0;
    conversion.field.width = uint32_t(std::min<int64_t>(value < 0 ? -value : value, MaxFieldNumber));
  }
}

}  // namespace

Conversion ReadConversion(std::string_view format, size_t start, PackedArguments &arguments) {
  Conversion conversion;
  bool inPrecision = false;  // a '.' has been seen in this run
  size_t i = start;
  while (i < format.size()) {
    char c = format[i];
    if (c == '-') {
      conversion.field.leftJustify = true;
    } else if (c == '+') {
      conversion.field.plusSign = true;
    } else if (c == ' ') {
      conversion.field.spaceSign = true;
    } else if (c == '.') {
      inPrecision = true;
      conversion.field.precision = 0;
    } else if (c == 'l' || c == 'L') {
      conversion.isLong = true;
    } else if (c == '*') {
      auto value = arguments.Take(4);
      if (value) {
        ApplyStarValue(conversion, inPrecision, uint32_t(*value));
      } else {
        conversion.argumentMissing = true;
      }
    } else if (IsDigit(c)) {
      // A run of digits; a leading '0' in the width is the zero-pad flag.
      if (c == '0' && !inPrecision) {
        conversion.field.zeroPad = true;
      }
      uint32_t number = 0;
      for (; i < format.size() && IsDigit(format[i]); ++i) {
        number = uint32_t(std::min<uint64_t>(uint64_t(number) * 10 + uint32_t(format[i] - '0'), MaxFieldNumber));
      }
      (inPrecision ? conversion.field.precision.emplace() : conversion.field.width) = number;
      continue;
    } else {
      conversion.character = c;
      conversion.end = i + 1;
      return conversion;
    }
    ++i;
  }
  conversion.end = format.size();
  return conversion;
}

size_t ArgumentSize(char character, bool isLong) {
  switch (character) {
    case 'd':
    case 'x':
    case 'X':
    case 'p':
      return isLong ? 8 : 4;
    case 's':
    case 'S':
    case 'a':
    case 'g':
    case 't':
    case 'c':
    case 'r':
      return 4;
    default:
      return 0;
  }
}

}  // namespace decoder
