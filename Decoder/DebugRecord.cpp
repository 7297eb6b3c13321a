/*
 * Turns the extended data of a debug message record into "DEBUG(level): message" text.
 * RenderDebugMessage cuts the record into level, argument list and format; FormatMessage walks the
 * format, copying plain characters and handing a conversion and its value to FormatConversion,
 * which passes pointer conversions on to FormatPointed. The PackedArguments object is the shared
 * state: taking a value moves it forward, so conversions must be handled strictly in format order.
 * A missing argument, null pointer or cut-off format becomes a mark in the text.
 * PackedArgumentBytes repeats the walk without output, to count bytes.
 */
#include "Decoder/DebugRecord.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "Decoder/Conversion.h"
#include "Decoder/EfiStatus.h"
#include "Decoder/FieldFormat.h"
#include "Decoder/GuestReads.h"
#include "Decoder/LittleEndian.h"
#include "Decoder/PackedArguments.h"
#include "Decoder/Utf8.h"

namespace decoder {

namespace {

constexpr const char *MissingArgumentMark = "<missing argument>";

std::string Hex32(uint32_t value) {
  // Ten characters for 0x and eight digits, plus the NUL.
  char text[11];
  std::snprintf(text, sizeof(text), "0x%08X", value);
  return text;
}

std::string UnknownConversionMark(char character) {
  char text[40];
  if (character >= 0x20 && character < 0x7F) {
    std::snprintf(text, sizeof(text), "<unknown conversion '%c'>", character);
  } else {
    // The cast to uint8_t keeps a negative char from being sign-extended: byte 0xE9 prints as
    // 0xE9, not 0xFFFFFFE9.
    std::snprintf(text, sizeof(text), "<unknown conversion 0x%02X>", unsigned(uint8_t(character)));
  }
  return text;
}

std::string Rendered(const GuestValue &value, const FieldOptions &options) {
  return value.mark.empty() ? PadField(value.text, options) : value.text + value.mark;
}

// a, s, S, g, t: the argument is a guest pointer. A null one is not
// followed but marked, as firmware print routines do.
std::string FormatPointed(char character, uint32_t address, const FieldOptions &options,
                          const support::GuestMemory *memory) {
  // Tested before the null check, so without guest memory a null pointer also shows as <pointer
  // 0x00000000>.
  if (memory == nullptr) {
    return "<pointer " + Hex32(address) + ">";
  }
  if (address == 0) {
    return NullPointerMark();
  }
  switch (character) {
    case 'a':
      return Rendered(ReadAsciiString(*memory, address, options.precision), options);
    case 'g':
      return Rendered(ReadGuid(*memory, address), options);
    case 't':
      return Rendered(ReadTime(*memory, address), options);
    default:  // 's', 'S'
      return Rendered(ReadUtf16String(*memory, address, options.precision), options);
  }
}

// The text of one conversion whose argument (if it takes one) is value.
std::string FormatConversion(const Conversion &conversion, uint64_t value, const support::GuestMemory *memory) {
  const FieldOptions &options = conversion.field;
  char character = *conversion.character;
  switch (character) {
    case '%':
      return "%";
    case 'd':
      // Without the long flag only the low 32 bits count, sign-extended: 0xFFFFFFFF gives -1, but
      // 4294967295 with the flag.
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
      return PadField(unit == 0 ? "" : Utf16ToUtf8(std::span(&unit, 1)), options);
    }
    case 'r':
      return PadField(EfiStatusName(uint32_t(value)), options);
    case 'a':
    case 's':
    case 'S':
    case 'g':
    case 't':
      return FormatPointed(character, uint32_t(value), options, memory);
    default:
      return UnknownConversionMark(character);
  }
}

// Walks the format as the sender did when it packed the arguments: each
// conversion takes its value from the list in turn.
std::string FormatMessage(std::string_view format, bool terminated, PackedArguments &arguments,
                          const support::GuestMemory *memory) {
  std::string out;
  for (size_t i = 0; i < format.size();) {
    if (format[i] != '%') {
      out += format[i++];
      continue;
    }
    // ReadConversion is given the argument list too, so it must run before the conversion's own
    // value is taken below.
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
    // A conversion that takes no argument gets the value 0, so that it is not mistaken for one
    // whose argument is missing.
    std::optional<uint64_t> value = size == 0 ? 0 : arguments.Take(size);
    if (conversion.argumentMissing || !value) {
      out += MissingArgumentMark;
      continue;
    }
    out += FormatConversion(conversion, *value, memory);
  }
  return out;
}

}  // namespace

size_t PackedArgumentBytes(std::string_view format) {
  // There are no real arguments here; a zero-filled list of full size lets the same
  // PackedArguments code track the position.
  const std::array<uint8_t, DebugArgumentsSize> list{};
  PackedArguments arguments(list);
  for (size_t i = 0; i < format.size();) {
    if (format[i] != '%') {
      ++i;
      continue;
    }
    Conversion conversion = ReadConversion(format, i + 1, arguments);
    i = conversion.end;
    // Counting ends at the first value that does not fit, whereas FormatMessage marks it and goes
    // on.
    if (conversion.argumentMissing || !conversion.character) break;
    size_t size = ArgumentSize(*conversion.character, conversion.isLong);
    if (size != 0 && !arguments.Take(size)) break;
  }
  return arguments.taken();
}

std::string RenderDebugMessage(std::span<const uint8_t> extended, const support::GuestMemory *memory) {
  auto level = ReadLe32(extended, DebugLevelOffset);
  std::string out = "DEBUG(" + (level ? Hex32(*level) : std::string("<truncated>")) + "): ";

  // Start and length are clamped because subspan must stay inside the data. A 60-byte record gives
  // a 56-byte list and an empty format, so its text ends in "<format not terminated>".
  size_t argumentsStart = std::min(DebugArgumentsOffset, extended.size());
  PackedArguments arguments(
      extended.subspan(argumentsStart, std::min(DebugArgumentsSize, extended.size() - argumentsStart)));

  auto formatBytes = extended.subspan(std::min(DebugFormatOffset, extended.size()));
  auto nul = std::find(formatBytes.begin(), formatBytes.end(), 0);
  bool terminated = nul != formatBytes.end();
  std::string_view format(reinterpret_cast<const char *>(formatBytes.data()), size_t(nul - formatBytes.begin()));

  out += FormatMessage(format, terminated, arguments, memory);
  if (!terminated) {
    out += "<format not terminated>";
  }
  return out;
}

}  // namespace decoder
