// Debug messages: the packed argument list, one conversion read by the
// sender's packing rules, the text of a field, and the walk of the format.
#include "Decoder/DebugMessage.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string_view>

#include "Support/EfiStatus.h"
#include "Decoder/GuestReads.h"
#include "Support/HexText.h"
#include "Support/LittleEndian.h"
#include "Support/Text.h"
#include "Support/Utf16.h"

namespace decoder {

namespace {

// ---- The packed argument list: 4- and 8-byte little-endian values back to
// back, in the order the format consumes them.

class PackedArguments {
 public:
  explicit PackedArguments(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  // The next value of size bytes; empty when the list holds too few. After
  // one value is missing every later one is too: the values behind it can no
  // longer be placed.
  std::optional<uint64_t> Take(size_t size) {
    if (exhausted_) {
      return std::nullopt;
    }
    auto value = support::ReadLe(bytes_, offset_, size);
    if (!value) {
      exhausted_ = true;
      return std::nullopt;
    }
    offset_ += size;
    return value;
  }

  // Bytes taken so far.
  size_t taken() const { return offset_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t offset_ = 0;
  bool exhausted_ = false;
};

// ---- Flags, width and precision of one conversion, and the text they make.

// Padding, and the zeros a precision asks of a number, stop at this many
// characters, so that no record can make the decoder build huge text.
constexpr uint32_t MaxFieldWidth = 1024;

struct FieldOptions {
  bool leftJustify = false;  // '-'
  bool plusSign = false;     // '+': sign on positive signed values
  bool spaceSign = false;    // ' ': space before positive signed values
  bool zeroPad = false;      // '0': pad numbers with zeros, not spaces
  uint32_t width = 0;
  std::optional<uint32_t> precision;  // numbers: minimum digits; strings: maximum characters
};

// Spaces up to the width (in characters), in front or, left-justified, after.
std::string PadField(std::string text, const FieldOptions &options) {
  size_t length = support::Utf8Length(text);
  size_t width = std::min(options.width, MaxFieldWidth);
  if (length >= width) {
    return text;
  }
  std::string padding(width - length, ' ');
  return options.leftJustify ? text + padding : padding + text;
}

std::string Digits(uint64_t magnitude, unsigned base, bool uppercase) {
  const char *digitSet = uppercase ? support::UpperHexDigits : support::HexDigits;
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

// %d: a signed decimal number.
std::string FormatSigned(int64_t value, const FieldOptions &options) {
  bool negative = value < 0;
  // The magnitude in unsigned arithmetic, so that INT64_MIN has one too.
  uint64_t magnitude = negative ? 0 - uint64_t(value) : uint64_t(value);
  std::string sign = negative ? "-" : options.plusSign ? "+" : options.spaceSign ? " " : "";
  return FormatNumber(sign, Digits(magnitude, 10, false), options);
}

// %x and %X: an unsigned hex number.
std::string FormatHex(uint64_t value, bool uppercase, const FieldOptions &options) {
  return FormatNumber("", Digits(value, 16, uppercase), options);
}

// ---- One conversion, read by the rules the sender packs its arguments by,
// so that each value is found where the sender put it.

struct Conversion {
  FieldOptions field;
  bool isLong = false;  // 'l' or 'L' seen
  // The conversion character; empty when the format ends inside the run of
  // flags, so that there is no conversion.
  std::optional<char> character;
  bool argumentMissing = false;  // a '*' found no value in the list
  size_t end = 0;                // index in the format just past the conversion
};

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


// Reads the conversion whose '%' lies just before format[start]: flags,
// width and precision digits, '*' (which takes its 4-byte value from
// arguments at once), 'l'/'L', then the conversion character.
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

// Bytes of argument the conversion character takes: 8 or 4 for d, x, X, p
// (by isLong), 4 for s, S, a, g, t, c, r, none for any other character.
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

// ---- The message.

constexpr const char *MissingArgumentMark = "<missing argument>";

std::string UnknownConversionMark(char character) {
  char text[40];
  if (character >= 0x20 && character < 0x7F) {
    std::snprintf(text, sizeof(text), "<unknown conversion '%c'>", character);
  } else {
    std::snprintf(text, sizeof(text), "<unknown conversion 0x%02X>", unsigned(uint8_t(character)));
  }
  return text;
}

std::string Rendered(const GuestValue &value, const FieldOptions &options) {
  return value.mark.empty() ? PadField(value.text, options) : value.text + value.mark;
}

// a, s, S, g, t: the argument is a guest pointer. A null one is not
// followed but marked, as firmware print routines do.
std::string FormatPointed(char character, uint32_t address, const FieldOptions &options, const GuestView &view) {
  if (view.memory == nullptr) {
    return PointerMark(address);
  }
  if (address == 0) {
    return "<null pointer>";
  }
  switch (character) {
    case 'a':
      return Rendered(ReadAsciiString(view, address, options.precision), options);
    case 'g':
      return Rendered(ReadGuid(view, address), options);
    case 't':
      return Rendered(ReadTime(view, address), options);
    default:  // 's', 'S'
      return Rendered(ReadUtf16String(view, address, options.precision), options);
  }
}

// The text of one conversion whose argument (if it takes one) is value.
std::string FormatConversion(const Conversion &conversion, uint64_t value, const GuestView &view) {
  const FieldOptions &options = conversion.field;
  char character = *conversion.character;
  switch (character) {
    case '%':
      return "%";
    case 'd':
      return FormatSigned(conversion.isLong ? int64_t(value) : int64_t(int32_t(uint32_t(value))), options);
    case 'x':
    case 'X':
      return FormatHex(value, character == 'X', options);
    case 'p': {
      char text[17];
      std::snprintf(text, sizeof(text), conversion.isLong ? "%016llX" : "%08llX", static_cast<unsigned long long>(value));
      return PadField(text, options);
    }
    case 'c': {
      // The low 16 bits as a UTF-16 code unit; a NUL character adds nothing.
      uint16_t unit = uint16_t(value);
      return PadField(unit == 0 ? "" : support::Utf16ToUtf8(std::span(&unit, 1)), options);
    }
    case 'r':
      return PadField(support::EfiStatusName(uint32_t(value)), options);
    case 'a':
    case 's':
    case 'S':
    case 'g':
    case 't':
      return FormatPointed(character, uint32_t(value), options, view);
    default:
      return UnknownConversionMark(character);
  }
}

// Walks the format as the sender did when it packed the arguments: each
// conversion takes its value from the list in turn.
std::string FormatMessage(std::string_view format, bool terminated, PackedArguments &arguments,
                          const GuestView &view) {
  std::string out;
  for (size_t i = 0; i < format.size();) {
    if (format[i] != '%') {
      out += format[i++];
      continue;
    }
    Conversion conversion = ReadConversion(format, i + 1, arguments);
    i = conversion.end;
    if (!conversion.character) {
      // The format ends inside the conversion; an unterminated format is
      // marked as such by the caller.
      if (terminated) {
        out += "<incomplete conversion>";
      }
      break;
    }
    size_t size = ArgumentSize(*conversion.character, conversion.isLong);
    std::optional<uint64_t> value = size == 0 ? 0 : arguments.Take(size);
    if (conversion.argumentMissing || !value) {
      out += MissingArgumentMark;
      continue;
    }
    out += FormatConversion(conversion, *value, view);
  }
  return out;
}

}  // namespace

size_t PackedArgumentBytes(std::string_view format) {
  // The walk that renders a message, over a full list of zeros.
  const std::array<uint8_t, DebugArgumentsSize> list{};
  PackedArguments arguments(list);
  (void)FormatMessage(format, true, arguments, GuestView{});
  return arguments.taken();
}

std::vector<PackedValue> ReadPackedValues(std::string_view format, std::span<const uint8_t> packed,
                                          const GuestView &view) {
  std::vector<PackedValue> values;
  PackedArguments arguments(packed);
  for (size_t i = 0; i < format.size();) {
    if (format[i] != '%') {
      ++i;
      continue;
    }
    const size_t start = i, before = arguments.taken();
    const Conversion conversion = ReadConversion(format, i + 1, arguments);
    i = conversion.end;
    // The '*' values the run took, each a signed int.
    for (size_t at = before; at < arguments.taken(); at += 4) {
      const uint32_t star = support::ReadLe32(packed, at).value_or(0);
      values.push_back({"*", '*', 4, star, std::to_string(int32_t(star))});
    }
    if (!conversion.character || conversion.argumentMissing) break;
    const size_t size = ArgumentSize(*conversion.character, conversion.isLong);
    if (size == 0) continue;
    const std::optional<uint64_t> value = arguments.Take(size);
    if (!value) break;
    values.push_back({std::string(format.substr(start, conversion.end - start)), *conversion.character, size, *value,
                      FormatConversion(conversion, *value, view)});
  }
  return values;
}

std::string RenderDebugMessage(std::span<const uint8_t> extended, const GuestView &view) {
  auto level = support::ReadLe32(extended, DebugLevelOffset);
  std::string out = "DEBUG(" + (level ? support::Hex32(*level, support::HexCase::Upper) : std::string("<truncated>")) + "): ";

  size_t argumentsStart = std::min(DebugArgumentsOffset, extended.size());
  PackedArguments arguments(
      extended.subspan(argumentsStart, std::min(DebugArgumentsSize, extended.size() - argumentsStart)));

  auto formatBytes = extended.subspan(std::min(DebugFormatOffset, extended.size()));
  auto nul = std::find(formatBytes.begin(), formatBytes.end(), 0);
  bool terminated = nul != formatBytes.end();
  std::string_view format(reinterpret_cast<const char *>(formatBytes.data()), size_t(nul - formatBytes.begin()));

  out += FormatMessage(format, terminated, arguments, view);
  if (!terminated) {
    out += "<format not terminated>";
  }
  return out;
}

}  // namespace decoder
