/*
 * Turns 16-bit units into UTF-8 in one pass, consuming two units where a high surrogate is
 * directly followed by a low one.
 */
#include "Decoder/Utf8.h"

#include "Support/Text.h"

namespace decoder {

namespace {

constexpr char32_t ReplacementCharacter = 0xFFFD;

bool IsHighSurrogate(uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string Utf16ToUtf8(std::span<const uint16_t> units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    uint16_t unit = units[i];
    if (IsHighSurrogate(unit) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600; the extra step of i keeps the
      // low half from being read again as a lone surrogate.
      support::AppendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
      ++i;
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      support::AppendUtf8(out, ReplacementCharacter);
    } else {
      support::AppendUtf8(out, unit);
    }
  }
  return out;
}

}  // namespace decoder
