// Text as the tools show it. Guest text is arbitrary bytes; what reaches a
// terminal or a JSON string is always well-formed UTF-8 without control
// characters that could move the cursor, change colours or end a line early.
//
// The one rendering: every byte that is not part of a printable UTF-8
// character becomes \xNN (two lowercase hex digits). Kept as they are: tab,
// line feed, a carriage return right before a line feed, and every printable
// character. Escaped: the other C0 controls (ESC among them), DEL, the C1
// controls U+0080 to U+009F (each of their two bytes), and bytes that do not
// form well-formed UTF-8 (stray continuation bytes, overlong forms,
// surrogates, values past U+10FFFF, sequences cut short). A backslash is not
// doubled, so the rendering is for reading; the exact bytes travel beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace support {

struct Utf8Character {
  char32_t point = 0;
  size_t length = 0;  // bytes
};

// The well-formed UTF-8 character that starts at text[at]; empty when the
// bytes there do not start one.
inline std::optional<Utf8Character> NextUtf8(std::string_view text, size_t at) {
  const auto byte = [&](size_t index) { return uint8_t(text[index]); };
  const uint8_t lead = byte(at);
  if (lead < 0x80) return Utf8Character{lead, 1};
  size_t length;
  char32_t point;
  char32_t minimum;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, point = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, point = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, point = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - at < length) return std::nullopt;
  for (size_t index = 1; index < length; ++index) {
    if ((byte(at + index) & 0xC0) != 0x80) return std::nullopt;
    point = point << 6 | (byte(at + index) & 0x3F);
  }
  if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return std::nullopt;
  return Utf8Character{point, length};
}

inline void AppendUtf8(std::string &out, char32_t point) {
  if (point < 0x80) {
    out += char(point);
  } else if (point < 0x800) {
    out += char(0xC0 | point >> 6);
    out += char(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += char(0xE0 | point >> 12);
    out += char(0x80 | (point >> 6 & 0x3F));
    out += char(0x80 | (point & 0x3F));
  } else {
    out += char(0xF0 | point >> 18);
    out += char(0x80 | (point >> 12 & 0x3F));
    out += char(0x80 | (point >> 6 & 0x3F));
    out += char(0x80 | (point & 0x3F));
  }
}

// Characters in text, for field widths: every byte that does not continue a
// multi-byte character counts one.
inline size_t Utf8Length(std::string_view text) {
  size_t length = 0;
  for (char c : text) length += (uint8_t(c) & 0xC0) != 0x80;
  return length;
}

enum class LineBreaks { Keep, Escape };

// The rendering described above; with LineBreaks::Escape, tab, line feed and
// carriage return are escaped too, so that the text stays on one line.
// Printable(Printable(x)) == Printable(x).
inline std::string Printable(std::string_view bytes, LineBreaks breaks = LineBreaks::Keep) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size());
  const auto escape = [&](uint8_t byte) {
    out += "\\x";
    out += Digits[byte >> 4];
    out += Digits[byte & 0xF];
  };
  for (size_t at = 0; at < bytes.size();) {
    const auto character = NextUtf8(bytes, at);
    if (!character) {
      escape(uint8_t(bytes[at++]));
      continue;
    }
    const char32_t point = character->point;
    const bool lineEnd = breaks == LineBreaks::Keep &&
                         (point == '\n' || point == '\t' ||
                          (point == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n'));
    const bool control = point < 0x20 || point == 0x7F || (point >= 0x80 && point <= 0x9F);
    if (control && !lineEnd) {
      for (size_t index = 0; index < character->length; ++index) escape(uint8_t(bytes[at + index]));
    } else {
      out.append(bytes.substr(at, character->length));
    }
    at += character->length;
  }
  return out;
}

// The first bytes of text, at most limit of them, that end at a character
// boundary: a multi-byte character is never split.
inline std::string_view CutAtCharacter(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t cut = limit;
  while (cut > 0 && (uint8_t(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

// A value echoed in an error message: printable on one line, in single quotes, and cut
// after limit bytes (at a character boundary) with its full length named, so
// that no message grows with its input.
inline std::string Quote(std::string_view value, size_t limit = 48) {
  if (value.size() <= limit) return "'" + Printable(value, LineBreaks::Escape) + "'";
  return "'" + Printable(CutAtCharacter(value, limit), LineBreaks::Escape) + "...' (" + std::to_string(value.size()) +
         " bytes)";
}

// A message on one line, printable, cut after limit bytes with "...": the
// cut falls before an escape it would split ("\x0" of "\x0a"), so that the
// text shown reads as the message did.
inline std::string OneLine(std::string_view message, size_t limit) {
  const std::string line = Printable(message, LineBreaks::Escape);
  if (line.size() <= limit) return line;
  size_t cut = CutAtCharacter(line, limit).size();
  for (size_t back = 1; back <= 3 && back <= cut; ++back) {
    if (line[cut - back] == '\\' && cut - back + 1 < line.size() && line[cut - back + 1] == 'x') {
      cut -= back;
      break;
    }
  }
  return line.substr(0, cut) + "...";
}

}  // namespace support
