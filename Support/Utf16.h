// UTF-16, the encoding of CHAR16 strings: UEFI variable names and the %s and
// %S arguments of a debug message. Read into UTF-8 for the tools to show,
// and made from UTF-8 for the strings the tools place in guest memory.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Support/LittleEndian.h"
#include "Support/Text.h"

namespace support {

inline constexpr char32_t ReplacementCharacter = 0xFFFD;

constexpr bool IsHighSurrogate(uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool IsLowSurrogate(uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// UTF-16 code units as UTF-8: surrogate pairs are joined, a lone surrogate
// becomes U+FFFD.
inline std::string Utf16ToUtf8(std::span<const uint16_t> units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    const uint16_t unit = units[i];
    if (IsHighSurrogate(unit) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
      AppendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
      ++i;
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      AppendUtf8(out, ReplacementCharacter);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

// UTF-8 as UTF-16 code units: characters past U+FFFF as surrogate pairs,
// each byte that does not start a well-formed character as U+FFFD.
inline std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string units;
  for (size_t at = 0; at < text.size();) {
    const auto character = NextUtf8(text, at);
    const char32_t point = character ? character->point : ReplacementCharacter;
    if (point >= 0x10000) {
      units += char16_t(0xD800 + ((point - 0x10000) >> 10));
      units += char16_t(0xDC00 + ((point - 0x10000) & 0x3FF));
    } else {
      units += char16_t(point);
    }
    at += character ? character->length : 1;
  }
  return units;
}

// The bytes of a CHAR16 string in memory: each unit little-endian, then the
// NUL unit.
inline std::vector<uint8_t> Utf16StringBytes(std::u16string_view units) {
  std::vector<uint8_t> bytes;
  bytes.reserve(2 * units.size() + 2);
  for (const char16_t unit : units) AppendLe(bytes, unit, 2);
  AppendLe(bytes, 0, 2);
  return bytes;
}

}  // namespace support
