// UTF-16 made from UTF-8 and read back, with the code units the Unicode
// standard gives for each character.
#include <gtest/gtest.h>

#include "Support/Utf16.h"

namespace {

// Above U+FFFF, 0x10000 is subtracted and the remaining 20 bits are split: U+1F600 leaves 0xF600,
// whose upper ten bits, 0x3D, give 0xD83D and lower ten, 0x200, give 0xDE00. Malformed input
// yields one U+FFFD per byte, and decoding resumes at the next byte.
TEST(Utf16, EncodesEachCharacterAsItsCodeUnits) {
  const struct {
    const char *what;
    std::string utf8;
    std::u16string units;
  } cases[] = {
      {"ASCII", "Ab", {0x0041, 0x0062}},
      {"two- and three-byte characters", "\xc3\xb6\xe2\x82\xac", {0x00F6, 0x20AC}},
      {"U+FFFF, the last without a pair", "\xef\xbf\xbf", {0xFFFF}},
      {"U+10000, the first of a pair", "\xf0\x90\x80\x80", {0xD800, 0xDC00}},
      {"U+1F600", "\xf0\x9f\x98\x80", {0xD83D, 0xDE00}},
      {"U+10FFFF", "\xf4\x8f\xbf\xbf", {0xDBFF, 0xDFFF}},
      {"a byte that starts nothing", "a\xff" "b", {0x0061, 0xFFFD, 0x0062}},
      {"a character cut short: one U+FFFD a byte", "a\xe2\x82", {0x0061, 0xFFFD, 0xFFFD}},
      {"an encoded surrogate", "\xed\xa0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
      {"NUL inside", std::string("a\0b", 3), {0x0061, 0x0000, 0x0062}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(support::Utf8ToUtf16(c.utf8), c.units) << c.what;
  }
}

// A lone surrogate becomes U+FFFD, the bytes ef bf bd. In the last case only the first high
// surrogate is replaced: the unit after it must be looked at afresh, because it forms a pair with
// the low one.
TEST(Utf16, ReadsPairsAndMarksLoneSurrogates) {
  const struct {
    const char *what;
    std::vector<uint16_t> units;
    std::string utf8;
  } cases[] = {
      {"a pair", {0xD83D, 0xDE00}, "\xf0\x9f\x98\x80"},
      {"a high surrogate at the end", {0x0041, 0xD83D}, "A\xef\xbf\xbd"},
      {"a low surrogate alone", {0xDE00, 0x0041}, "\xef\xbf\xbd" "A"},
      {"two high surrogates, then a low one", {0xD83D, 0xD83D, 0xDE00}, "\xef\xbf\xbd\xf0\x9f\x98\x80"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(support::Utf16ToUtf8(c.units), c.utf8) << c.what;
  }
}

// 0x20AC is stored as AC 20, and even an empty string yields the two-byte terminator.
TEST(Utf16, StringBytesAreLittleEndianUnitsThenTheNul) {
  EXPECT_EQ(support::Utf16StringBytes(u"A\u20ac"), (std::vector<uint8_t>{0x41, 0x00, 0xAC, 0x20, 0x00, 0x00}));
  EXPECT_EQ(support::Utf16StringBytes(u""), (std::vector<uint8_t>{0x00, 0x00}));
}

}  // namespace
