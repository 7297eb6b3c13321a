#include "Decoder/FieldFormat.h"

#include <algorithm>

#include "Support/Text.h"

namespace decoder {

namespace {

std::string Digits(uint64_t magnitude, unsigned base, bool uppercase) {
  const char *digitSet = uppercase ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string digits;
  do {
    digits.insert(digits.begin(), digitSet[magnitude % base]);
    magnitude /= base;
  } while (magnitude != 0);
  return digits;
}

// Precision gives the minimum count of digits. Zero padding fills the width
// between the sign and the digits; as in C it yields to a precision and to
// left justification.
std::string FormatNumber(std::string sign, std::string digits, const FieldOptions &options) {
  size_t precision = std::min(options.precision.value_or(0), MaxFieldWidth);
  size_t width = std::min(options.width, MaxFieldWidth);
  if (digits.size() < precision) {
    digits.insert(0, precision - digits.size(), '0');
  }
  if (options.zeroPad && !options.leftJustify && !options.precision && sign.size() + digits.size() < width) {
    digits.insert(0, width - sign.size() - digits.size(), '0');
  }
  return PadField(sign + digits, options);
}

}  // namespace

std::string PadField(std::string text, const FieldOptions &options) {
  size_t length = support::Utf8Length(text);
  size_t width = std::min(options.width, MaxFieldWidth);
  if (length >= width) {
    return text;
  }
  std::string padding(width - length, ' ');
  return options.leftJustify ? text + padding : padding + text;
}

std::string FormatSigned(int64_t value, const FieldOptions &options) {
  bool negative = value < 0;
  // The magnitude in unsigned arithmetic, so that INT64_MIN has one too.
  uint64_t magnitude = negative ? 0 - uint64_t(value) : uint64_t(value);
  std::string sign = negative ? "-" : options.plusSign ? "+" : options.spaceSign ? " " : "";
  return FormatNumber(sign, Digits(magnitude, 10, false), options);
}

std::string FormatHex(uint64_t value, bool uppercase, const FieldOptions &options) {
  return FormatNumber("", Digits(value, 16, uppercase), options);
}

}  // namespace decoder
