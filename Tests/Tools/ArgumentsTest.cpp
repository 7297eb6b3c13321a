// peisim's option values: what each form gives, and one clear error otherwise.
#include <gtest/gtest.h>

#include "Tools/peisim/Arguments.h"

namespace {

// Separators stand only between whole bytes: "01 02:03-04" gives four, while "123" and "1 23" each
// hold an odd three digits and are refused. Empty text is a valid value of no bytes, not an error.
TEST(PeisimArguments, HexBytes) {
  const struct {
    const char *text;
    std::optional<std::vector<uint8_t>> bytes;
  } cases[] = {
      {"4f00008000000000", std::vector<uint8_t>{0x4f, 0, 0, 0x80, 0, 0, 0, 0}},
      {"", std::vector<uint8_t>{}},
      {"AbcD", std::vector<uint8_t>{0xab, 0xcd}},
      {"01 02:03-04", std::vector<uint8_t>{1, 2, 3, 4}},
      {"123", std::nullopt},
      {"1 23", std::nullopt},
      {"0g", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto &c : cases) {
    auto bytes = peisim::ParseHexBytes(c.text);
    // An assertion that stops the test, because the branches below read either the value or the
    // error, and only one of them exists.
    ASSERT_EQ(bytes.ok(), c.bytes.has_value()) << c.text;
    if (c.bytes) {
      EXPECT_EQ(*bytes, *c.bytes) << c.text;
    } else {
      EXPECT_NE(bytes.error().find(c.text), std::string::npos) << bytes.error();
    }
  }
}

TEST(PeisimArguments, Numbers) {
  EXPECT_EQ(*peisim::ParseNumber("0x80000000", 32), 0x80000000u);
  EXPECT_EQ(*peisim::ParseNumber("4294967295", 32), 0xFFFFFFFFu);
  EXPECT_EQ(*peisim::ParseNumber("0xFFFFFFFFFFFFFFFF", 64), ~0ull);
  // The limit is the width passed in: 4294967295 is 2^32 - 1 and fits 32 bits, 4294967296 is one
  // too many. "0x" has a prefix but no digits.
  for (const char *bad : {"", "0x", "4294967296", "0x100000000", "12a", "-1"}) {
    EXPECT_FALSE(peisim::ParseNumber(bad, 32).ok()) << bad;
  }
}

TEST(PeisimArguments, Injections) {
  auto named = peisim::ParseInjection("get-variable=EFI_NOT_FOUND");
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(named->first, sim::Service::GetVariable);
  EXPECT_EQ(named->second, 0x8000000Eu);
  auto hex = peisim::ParseInjection("create-hob=0x80000009");
  ASSERT_TRUE(hex.ok());
  EXPECT_EQ(hex->second, 0x80000009u);
  // Each refused line breaks one part only, so the message shows which part was checked: an
  // unknown service with a good status, a known service with a bad status, then no '=' at all.
  EXPECT_NE(peisim::ParseInjection("install-ppi=0").error().find("unknown service 'install-ppi'"), std::string::npos);
  EXPECT_NE(peisim::ParseInjection("locate-ppi=EFI_NOPE").error().find("bad status"), std::string::npos);
  EXPECT_NE(peisim::ParseInjection("locate-ppi").error().find("SERVICE=STATUS"), std::string::npos);
}

TEST(PeisimArguments, FormatEscapes) {
  // The raw string holds each backslash as a character of its own. The doubled one gives a single
  // backslash and is used up, so the e after it stays a plain letter.
  EXPECT_EQ(peisim::UnescapeFormat(R"(a\nb\tc\rd\\e)"), "a\nb\tc\rd\\e");
  EXPECT_EQ(peisim::UnescapeFormat(R"(%d\x\)"), R"(%d\x\)");  // other escapes and a last backslash stay
}

TEST(PeisimArguments, GuestArguments) {
  using Kind = sim::GuestArgument::Kind;
  // The value needs 33 bits; cut to 32 it would read 2.
  auto u64 = peisim::ParseGuestArgument("u64:0x100000002");
  ASSERT_TRUE(u64.ok());
  EXPECT_EQ(u64->kind, Kind::U64);
  EXPECT_EQ(u64->number, 0x100000002ull);
  // Only the first colon separates the kind from the value, so the text keeps its own colon.
  auto text = peisim::ParseGuestArgument("wstr:a:b");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->kind, Kind::Utf16String);
  EXPECT_EQ(text->text, "a:b");
  EXPECT_EQ(peisim::ParseGuestArgument("str:")->text, "");
  // In turn: a value past 32 bits, a pointer that is no number, an unknown kind, and two with no
  // colon.
  for (const char *bad : {"u32:0x100000000", "ptr:x", "int:5", "5", "u32"}) {
    EXPECT_FALSE(peisim::ParseGuestArgument(bad).ok()) << bad;
  }
}

// print refuses ARGs that give fewer bytes than FORMAT names: 'd' takes 8
// bytes with 'l', 'a' and 's' take 4 whatever 'l' says, '*' takes 4, '%%'
// takes none.
TEST(PeisimArguments, PrintCallsHoldTheirFormatToItsArguments) {
  // Bytes are compared, not the count of ARGs: two u32 give 4 + 4 = 8, enough for one "%ld", while
  // "%*d" needs 4 for the width and 4 for the number. The 257 ARGs give 1028 bytes where "%d"
  // takes 4, so only the limit on their number refuses them.
  const struct {
    const char *format;
    std::vector<std::string> arguments;
    bool allowMissing;
    const char *error;  // a part of it; none: the call is made
  } cases[] = {
      {"%d %a\\n", {"u32:1", "str:x"}, false, nullptr},
      {"%ld", {"u64:1"}, false, nullptr},
      {"%ld", {"u32:1", "u32:2"}, false, nullptr},
      {"%ld", {"u32:1"}, false, "takes 8 bytes of arguments, the ARGs give 4"},
      {"%*d", {"u32:1"}, false, "takes 8 bytes"},
      {"%ls %%", {"wstr:x"}, false, nullptr},
      {"%d", {}, false, "(--allow-missing-args runs it anyway)"},
      {"%d", {}, true, nullptr},
      {"%d", {"int:1"}, false, "bad argument 'int:1'"},
      {"%d", std::vector<std::string>(257, "u32:1"), false, "257 ARGs, more than the 256 print takes"},
  };
  for (const auto &c : cases) {
    const auto call = peisim::ParsePrintCall("0x40", c.format, c.arguments, c.allowMissing);
    // Past this line a failed call has a non-null expected error, which the search below needs.
    ASSERT_EQ(call.ok(), c.error == nullptr) << c.format << (call ? "" : ": " + call.error());
    if (!call) {
      EXPECT_NE(call.error().find(c.error), std::string::npos) << call.error();
      continue;
    }
    EXPECT_EQ(call->routine, sim::Routine::DebugPrint);
    EXPECT_EQ(call->level, 0x40u);
    // With missing arguments allowed the list stays as given, here empty, with nothing filled in.
    EXPECT_EQ(call->arguments.size(), c.arguments.size());
  }
  // The format arrives with backslash and t as two characters, and the parsed call already holds
  // the tab.
  EXPECT_EQ(*peisim::ParsePrintCall("7", "a\\tb", {}, false)->text, "a\tb");
  EXPECT_NE(peisim::ParsePrintCall("0x1g", "x", {}, false).error().find("LEVEL: bad number '0x1g'"), std::string::npos);
}

TEST(PeisimArguments, PpiTimings) {
  EXPECT_EQ(*peisim::ParsePpiTiming("before"), sim::PpiTiming::Before);
  EXPECT_EQ(*peisim::ParsePpiTiming("after"), sim::PpiTiming::After);
  EXPECT_EQ(*peisim::ParsePpiTiming("never"), sim::PpiTiming::Never);
  // Names match by exact case.
  EXPECT_NE(peisim::ParsePpiTiming("Before").error().find("expected before, after, never"), std::string::npos);
}

// assert's LINE is a 32-bit number, decimal or 0x hex.
TEST(PeisimArguments, AssertLines) {
  auto call = peisim::ParseAssertCall("f.c", "0x10", "x");
  ASSERT_TRUE(call.ok()) << call.error();
  EXPECT_EQ(call->routine, sim::Routine::DebugAssert);
  EXPECT_EQ(call->line, 16u);
  for (const char *bad : {"", "ten", "4294967296"}) {
    auto refused = peisim::ParseAssertCall("f.c", bad, "x");
    ASSERT_FALSE(refused.ok()) << bad;
    // Searching backwards from position 0 can match only at the start, so the message must begin
    // with the name of the bad operand.
    EXPECT_EQ(refused.error().rfind("LINE: ", 0), 0u) << refused.error();
  }
}

}  // namespace
