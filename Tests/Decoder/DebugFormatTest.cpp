// Debug messages formatted from their records: the sender's packing rules
// (which conversions take a value, and how wide) and the print dialect.
#include <gtest/gtest.h>

#include "Tests/Decoder/FakeGuestMemory.h"
#include "Tests/Common/RecordBuilder.h"

namespace decoder_test {
namespace {

// The addresses lie 0x100 apart, and the largest value placed at them takes 16 bytes, so the
// values cannot overlap.
constexpr uint32_t AsciiHello = 0x1000;
constexpr uint32_t Utf16Text = 0x1100;
constexpr uint32_t GuidAt = 0x1200;
constexpr uint32_t TimeAt = 0x1300;

FakeGuestMemory MemoryWithValues() {
  FakeGuestMemory memory;
  // The length of 6 includes the terminating NUL, which a view made from the literal alone would
  // leave out. A plain %a needs it to find the end of the string.
  memory.PlaceText(AsciiHello, std::string_view("Hello", 6));
  // Six units: three single ones, a surrogate pair for the last character, and the NUL. A
  // precision of 4 thus splits the pair and gives U+FFFD for its first half, while a width of 6
  // counts four characters and pads with two spaces.
  memory.PlaceUtf16(Utf16Text, std::u16string_view(u"W\u00f6\u20ac\U0001F600", 6));
  // 59d1c24f-50f1-401a-b101-f33e0daed443, fields little-endian.
  memory.Place(GuidAt, {0x4f, 0xc2, 0xd1, 0x59, 0xf1, 0x50, 0x1a, 0x40, 0xb1, 0x01, 0xf3, 0x3e, 0x0d, 0xae, 0xd4,
                        0x43});
  // EFI_TIME 2024-03-07 09:05:01, 123 ns, zone and daylight set.
  memory.Place(TimeAt, {0xe8, 0x07, 3, 7, 9, 5, 1, 0, 123, 0, 0, 0, 0x3c, 0, 1, 0});
  return memory;
}

struct FormatCase {
  const char *name;
  const char *format;
  // Values are packed in the order the format takes them, 4 bytes for U32 and 8 for U64. A wrong
  // width here would shift each value after it.
  Arguments arguments;
  // The text after the level prefix, which the test body adds.
  const char *message;
};

// Stars take their values first, from left to right. In "[%-*.*x]" the list 6, 3, 0xa gives width
// 6, precision 3 and value a: the precision pads it to 00a, and the left-justified width adds
// three spaces. An unknown conversion takes no value, so in "%#x %x" the 0x1f goes to the second
// conversion and the first x prints as plain text.
const FormatCase FormatCases[] = {
    // What each conversion consumes from the packed list.
    {"PercentAndUConsumeNothing", "%%%u %d", Arguments().U32(5), "%<unknown conversion 'u'> 5"},
    {"HashIsTheConversionCharacter", "%#x %x", Arguments().U32(0x1f), "<unknown conversion '#'>x 1f"},
    {"LongDecimalTakesEightBytes", "%ld %d", Arguments().U64(uint64_t(-5000000000LL)).U32(7), "-5000000000 7"},
    {"LongHexTakesEightBytes", "%lx|%x", Arguments().U64(0x1122334455667788).U32(0xab), "1122334455667788|ab"},
    {"LongUpperHex", "%LX", Arguments().U64(0xabcdef0123456789), "ABCDEF0123456789"},
    {"LongCharTakesFourBytes", "%lc%c", Arguments().U32('A').U32('B'), "AB"},
    {"StarWidthStarPrecisionAndValue", "[%-*.*x]", Arguments().U32(6).U32(3).U32(0xa), "[00a   ]"},
    {"NegativeStarWidthLeftJustifies", "[%*d]", Arguments().U32(uint32_t(-4)).U32(7), "[7   ]"},
    // Flags, width and precision.
    {"Width", "[%5d]", Arguments().U32(42), "[   42]"},
    {"LeftJustified", "[%-5d|]", Arguments().U32(42), "[42   |]"},
    {"ZeroPaddedHex", "%05x", Arguments().U32(0x1f), "0001f"},
    {"ZeroPadAfterSign", "%05d", Arguments().U32(uint32_t(-42)), "-0042"},
    {"PrecisionIsMinimumDigits", "%.3d|%8.3x", Arguments().U32(7).U32(0xb), "007|     00b"},
    {"SignFlags", "%+d % d %+d", Arguments().U32(3).U32(3).U32(uint32_t(-3)), "+3  3 -3"},
    {"ShortDecimalIsSigned", "%d %x", Arguments().U32(0xffffffff).U32(0xffffffff), "-1 ffffffff"},
    {"LongDecimalMinimum", "%ld", Arguments().U64(0x8000000000000000), "-9223372036854775808"},
    {"Pointer", "%p %lp", Arguments().U32(0x1234abcd).U64(0x1234), "1234ABCD 0000000000001234"},
    {"CharIsUtf16Unit", "%c%c", Arguments().U32(0x20ac).U32(0x12340041), "\u20acA"},
    {"StatusError", "%r", Arguments().U32(0x8000000e), "EFI_NOT_FOUND"},
    {"StatusWarning", "%r", Arguments().U32(4), "EFI_WARN_BUFFER_TOO_SMALL"},
    {"StatusUnknown", "[%12r]", Arguments().U32(0x80000063), "[  0x80000063]"},
    // Pointers followed into guest memory.
    {"Guid", "%g", Arguments().U32(GuidAt), "59d1c24f-50f1-401a-b101-f33e0daed443"},
    {"Time", "%t", Arguments().U32(TimeAt), "03/07/2024 09:05:01"},
    {"Ascii", "<%a>", Arguments().U32(AsciiHello), "<Hello>"},
    {"AsciiPrecision", "<%.3a>", Arguments().U32(AsciiHello), "<Hel>"},
    {"AsciiStarPrecision", "<%.*a>", Arguments().U32(2).U32(AsciiHello), "<He>"},
    {"AsciiWidth", "<%8a|%-6a>", Arguments().U32(AsciiHello).U32(AsciiHello), "<   Hello|Hello >"},
    {"Utf16", "<%s|%S|%ls>", Arguments().U32(Utf16Text).U32(Utf16Text).U32(Utf16Text),
     "<W\u00f6\u20ac\U0001F600|W\u00f6\u20ac\U0001F600|W\u00f6\u20ac\U0001F600>"},
    {"Utf16PrecisionCountsUnits", "<%.2s>", Arguments().U32(Utf16Text), "<W\u00f6>"},
    {"Utf16PrecisionSplittingAPair", "<%.4s>", Arguments().U32(Utf16Text), "<W\u00f6\u20ac\ufffd>"},
    {"Utf16WidthCountsCharacters", "<%6s>", Arguments().U32(Utf16Text), "<  W\u00f6\u20ac\U0001F600>"},
    {"FormatEndsInsideConversion", "abc%*", Arguments().U32(3), "abc<incomplete conversion>"},
};

class DebugFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(DebugFormat, RendersMessage) {
  const FormatCase &c = GetParam();
  // Built anew for each case, so no case depends on reads made by another.
  FakeGuestMemory memory = MemoryWithValues();
  EXPECT_EQ(decoder::Decode(DebugMessage(0x40, c.format, c.arguments), &memory),
            std::string("DEBUG(0x00000040): ") + c.message);
}

INSTANTIATE_TEST_SUITE_P(Cases, DebugFormat, testing::ValuesIn(FormatCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(DebugMessage, KitMessageKeepsItsNewline) {
  // The trailing newline belongs to the message and is neither trimmed nor escaped, unlike the
  // control bytes in the escaping test below. The text has no conversions, so it needs neither
  // arguments nor guest memory.
  EXPECT_EQ(decoder::Decode(DebugMessage(0x80000000, "Status code extended data is too large to be reported!\n"),
                            nullptr),
            "DEBUG(0x80000000): Status code extended data is too large to be reported!\n");
}

TEST(DebugMessage, IsKnownByItsDataTypeAlone) {
  support::StatusCodeRecord code = DebugMessage(0x40, "%d", Arguments().U32(12));
  // Type and value are overwritten after the record is built, while its data stays as it was. The
  // message must still decode, so neither field may decide whether a record counts as a debug
  // message.
  code.type = 0x00000001;
  code.value = 0;
  EXPECT_EQ(decoder::Decode(code, nullptr), "DEBUG(0x00000040): 12");
}

TEST(DebugMessage, CaptureShowsPointersAsAddresses) {
  Arguments arguments;
  // One address for each of the five pointer conversions, all different, so that a swapped or
  // skipped one shows.
  for (uint32_t address : {0x1000u, 0x1100u, 0x1200u, 0x1300u, 0x1400u}) {
    arguments.U32(address);
  }
  // Follows the pointers to show that each still takes its 4 bytes when there is no memory to
  // read. Otherwise %d would print part of an address instead of 9.
  arguments.U32(9);
  // The null memory makes the decoder print addresses. With memory present, an address that cannot
  // be read gives a bad pointer mark instead.
  EXPECT_EQ(decoder::Decode(DebugMessage(0x40, "%a %s %S %g %t %d", arguments), nullptr),
            "DEBUG(0x00000040): <pointer 0x00001000> <pointer 0x00001100> <pointer 0x00001200> "
            "<pointer 0x00001300> <pointer 0x00001400> 9");
}

TEST(DebugMessage, ControlBytesInTheRecordAreShownEscaped) {
  // Escaping applies to control characters from the format and from arguments alike. The %c value
  // 0x85 is a control character that takes two bytes in UTF-8, c2 85, and each byte is escaped on
  // its own. Printable characters beyond ASCII, such as the euro sign in the table above, stay as
  // they are.
  EXPECT_EQ(decoder::Decode(DebugMessage(0x40, "\x1b[2J%c\x7f", Arguments().U32(0x85)), nullptr),
            "DEBUG(0x00000040): \\x1b[2J\\xc2\\x85\\x7f");
}

// Bytes of arguments the sender packs for a format, by its rules: what a
// tool checks its arguments against before it calls DebugPrint.
TEST(DebugMessage, PackedArgumentBytesFollowTheSendersWalk) {
  std::string twentyFive, twelveLong;
  // 25 values of 4 bytes would need 100, but the list holds 96, so the count stops after the 24th.
  // Twelve 8-byte values reach the same limit exactly, and the %c added to them counts for
  // nothing.
  for (int i = 0; i < 25; ++i) twentyFive += "%x";
  for (int i = 0; i < 12; ++i) twelveLong += "%lx";
  // The l prefix widens %d and %x to 8 bytes but leaves %lc and %ls at 4, so the seven conversions
  // in the mixed case take 28. In "%-*.*x" both stars count, giving 12. A star counts even when
  // the format ends right after it, whereas a lone %l at the end takes nothing.
  const struct {
    std::string format;
    size_t bytes;
  } cases[] = {
      {"", 0},          {"no conversions", 0}, {"%d", 4},     {"%ld %lx", 16},     {"%lc%ls%a%g%t%r%p", 28},
      {"%%%u", 0},      {"%#x", 0},            {"%-*.*x", 12}, {"abc%*", 4},        {"abc%l", 0},
      {twentyFive, 96}, {twelveLong + "%c", 96},
  };
  for (const auto &c : cases) {
    // The format is added to the failure message because the cases have no names of their own.
    EXPECT_EQ(decoder::PackedArgumentBytes(c.format), c.bytes) << c.format;
  }
}

}  // namespace
}  // namespace decoder_test
