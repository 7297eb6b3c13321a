// The one printable rendering of guest bytes, and values quoted in errors.
#include <gtest/gtest.h>

#include "Support/Text.h"

namespace {

TEST(Printable, EscapesEveryByteThatIsNotPrintableUtf8) {
  const struct {
    const char *what;
    std::string bytes;
    std::string shown;
  } cases[] = {
      {"ascii", "plain text 0-9 ~", "plain text 0-9 ~"},
      {"multi-byte characters", "\xc3\xb6 \xe2\x82\xac \xf0\x9f\x98\x80", "\xc3\xb6 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"tab and line feed", "a\tb\nc", "a\tb\nc"},
      {"carriage return before a line feed", "a\r\n", "a\r\n"},
      {"lone carriage return", "a\rb", "a\\x0db"},
      {"escape sequence", "\x1b[31mred", "\\x1b[31mred"},
      {"NUL and BEL", std::string("a\0\x07", 3), "a\\x00\\x07"},
      {"DEL", "\x7f", "\\x7f"},
      {"C1 controls U+0080 and U+009F", "\xc2\x80\xc2\x9f", "\\xc2\\x80\\xc2\\x9f"},
      {"U+00A0 is printable", "\xc2\xa0", "\xc2\xa0"},
      {"stray continuation byte", "\x80x", "\\x80x"},
      {"overlong NUL", "\xc0\x80", "\\xc0\\x80"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"sequence cut short", "caf\xe2\x82", "caf\\xe2\\x82"},
      {"invalid lead byte", "\xff\xfe", "\\xff\\xfe"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(support::Printable(c.bytes), c.shown) << c.what;
    EXPECT_EQ(support::Printable(c.shown), c.shown) << c.what << ": the rendering is stable";
  }
  EXPECT_EQ(support::Printable("a\tb\r\nc", support::LineBreaks::Escape), "a\\x09b\\x0d\\x0ac");
}

TEST(Quote, CutsLongValuesAndNamesTheirLength) {
  EXPECT_EQ(support::Quote("abc"), "'abc'");
  EXPECT_EQ(support::Quote("a\nb"), "'a\\x0ab'");
  EXPECT_EQ(support::Quote(std::string(100000, 'f'), 8), "'ffffffff...' (100000 bytes)");
  // The cut never splits a character: the euro sign's three bytes stay whole.
  EXPECT_EQ(support::Quote("abcdefg\xe2\x82\xac-tail", 8), "'abcdefg...' (15 bytes)");
}

// Error lines are cut the same way: printable, on one line, never inside a
// character, so that a terminal gets well-formed UTF-8.
TEST(OneLine, CutsAtACharacterBoundary) {
  EXPECT_EQ(support::OneLine("short\nmessage", 40), "short\\x0amessage");
  EXPECT_EQ(support::OneLine("abcdefg\xe2\x82\xac-tail", 8), "abcdefg...");
  EXPECT_EQ(support::OneLine("abcdefg\xe2\x82\xac-tail", 10), "abcdefg\xe2\x82\xac...");
  // Nor inside an escape: "\x0a" whole or not at all.
  for (size_t limit = 2; limit < 6; ++limit) EXPECT_EQ(support::OneLine("ab\ncd", limit), "ab...") << limit;
  EXPECT_EQ(support::OneLine("ab\ncd", 6), "ab\\x0a...");
  EXPECT_EQ(support::OneLine("ab\ncd", 8), "ab\\x0acd");
}

}  // namespace
