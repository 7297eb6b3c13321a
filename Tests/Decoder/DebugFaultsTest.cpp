// Debug records that a listener must survive: values the list lacks,
// pointers that lead nowhere, strings at the edge of readable memory, and
// records whose format or bytes are cut short.
#include <gtest/gtest.h>

#include <string>

#include "Tests/Decoder/FakeGuestMemory.h"
#include "Tests/Common/RecordBuilder.h"

namespace decoder_test {
namespace {

std::string Repeat(std::string_view text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

// Strips the level prefix so that a test compares the message alone. The prefix is fixed for level
// 0x40, so a record built with another level fails the check here.
std::string MessageOf(const support::StatusCodeRecord &code, const support::GuestMemory *memory) {
  std::string text = decoder::Decode(code, memory);
  const std::string prefix = "DEBUG(0x00000040): ";
  EXPECT_EQ(text.substr(0, prefix.size()), prefix);
  // A failed EXPECT_EQ does not end the test, and substr throws when its start lies past the end.
  // The smaller length turns output shorter than the prefix into an empty message.
  return text.substr(std::min(prefix.size(), text.size()));
}

TEST(DebugFaults, ValuesBeyondTheListAreMissing) {
  // 23 four-byte values leave 4 bytes: too few for the 8-byte one, and once
  // a value is missing the ones after it cannot be placed either.
  Arguments arguments;
  // Each value equals its index, so a skipped or shifted one shows in the output. The 24 values
  // fill 96 bytes.
  for (uint32_t i = 0; i < 24; ++i) arguments.U32(i);
  // The %x after the 8-byte value would fit in the 4 bytes left but must not take them. %*d gives
  // one mark for its width and value together, and %% needs no value, so it still prints.
  std::string format = Repeat("%x", 23) + "|%lx|%x|%*d|%%";
  EXPECT_EQ(MessageOf(DebugMessage(0x40, format, arguments), nullptr),
            "0123456789abcdef10111213141516|<missing argument>|<missing argument>|<missing argument>|%");
}

TEST(DebugFaults, TwelveLongValuesFillTheListExactly) {
  Arguments arguments;
  // Both halves hold the same number, so a value cut to 32 bits would print 1 instead of
  // 100000001. Twelve values use up all 96 bytes, which leaves none for the %c.
  for (uint64_t i = 1; i <= 12; ++i) arguments.U64(i << 32 | i);
  EXPECT_EQ(MessageOf(DebugMessage(0x40, Repeat("%lx ", 12) + "%c", arguments), nullptr),
            "100000001 200000002 300000003 400000004 500000005 600000006 700000007 800000008 900000009 a0000000a "
            "b0000000b c0000000c <missing argument>");
}

struct PointerCase {
  const char *name;
  const char *format;
  uint32_t address;
  // Null where the expected text is too long to write out; the test body then builds it.
  const char *message;
};

// Readable: "abc" with no NUL at 0x2000 (0x2003 onward unreadable), and a
// string 2000 characters long at 0x3000.
const PointerCase PointerCases[] = {
    {"UnmappedAscii", "%a", 0x5000, "<bad pointer 0x00005000>"},
    {"UnmappedUtf16", "%s", 0x5000, "<bad pointer 0x00005000>"},
    {"UnmappedGuid", "%g", 0x5000, "<bad pointer 0x00005000>"},
    {"UnmappedTime", "%t", 0x5000, "<bad pointer 0x00005000>"},
    {"GuidPartlyReadable", "%g", 0x2000, "<bad pointer 0x00002000>"},
    {"GuidAtTopOfAddressSpace", "%g", 0xfffffff8, "<bad pointer 0xFFFFFFF8>"},
    {"NullString", "[%5a]", 0, "[<null pointer>]"},
    {"StringRunsIntoUnmappedMemory", "%a", 0x2000, "abc<unreadable at 0x00002003>"},
    {"PrecisionStopsBeforeUnmappedMemory", "%.3a", 0x2000, "abc"},
    {"StringCutAtTheBound", "%a", 0x3000, nullptr},
    {"PrecisionAboveTheBound", "%.1500a", 0x3000, nullptr},
};

class DebugPointer : public testing::TestWithParam<PointerCase> {};

TEST_P(DebugPointer, RendersPointedValueOrMark) {
  const PointerCase &c = GetParam();
  FakeGuestMemory memory;
  memory.PlaceText(0x2000, "abc");
  memory.PlaceText(0x3000, std::string(2000, 'x') + '\0');
  // Both long-string cases end at 1024 characters. A precision of 1500 does not lift that bound,
  // although the string has 2000.
  std::string expected = c.message ? c.message : std::string(1024, 'x') + "<cut at 1024 characters>";
  EXPECT_EQ(MessageOf(DebugMessage(0x40, c.format, Arguments().U32(c.address)), &memory), expected);
}

// The case name becomes part of the test name, so it must be unique in its table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DebugPointer, testing::ValuesIn(PointerCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(DebugFaults, AsciiPrecisionReadsNothingPastIt) {
  constexpr uint32_t Last = 0x4fff;  // the last readable byte
  FakeGuestMemory memory;
  // The letters occupy 0x4ffb to 0x4fff with no NUL behind them, so only the precision can end the
  // read in time.
  memory.PlaceText(Last - 4, "Hello");
  for (const char *format : {"%.5a", "%.*a"}) {
    SCOPED_TRACE(format);
    Arguments arguments;
    // The star takes its value from the list before the pointer is taken, so the 5 must be packed
    // first.
    if (std::string_view(format) == "%.*a") arguments.U32(5);
    arguments.U32(Last - 4);
    EXPECT_EQ(MessageOf(DebugMessage(0x40, format, arguments), &memory), "Hello");
    // Equality checks both directions: the last letter was requested, and no address above it was.
    EXPECT_EQ(memory.highestRequested(), Last);
  }
}

TEST(DebugFaults, Utf16PrecisionReadsNothingPastIt) {
  constexpr uint32_t Last = 0x4fff;
  FakeGuestMemory memory;
  // Two UTF-16 units take four bytes, 0x4ffc to 0x4fff. A read for a third unit or a terminator
  // would go past Last.
  memory.PlaceUtf16(Last - 3, u"Hi");
  EXPECT_EQ(MessageOf(DebugMessage(0x40, "%.2s", Arguments().U32(Last - 3)), &memory), "Hi");
  EXPECT_EQ(memory.highestRequested(), Last);
}

TEST(DebugFaults, StringEndingAtTheLastReadableByteReadsWhole) {
  constexpr uint32_t Last = 0x4fff;
  FakeGuestMemory memory;
  // The explicit length keeps the literal's NUL, which lands on 0x4fff. Without a precision the
  // decoder must find it there and ask for nothing further.
  memory.PlaceText(Last - 5, std::string_view("Hello", 6));
  EXPECT_EQ(MessageOf(DebugMessage(0x40, "%a", Arguments().U32(Last - 5)), &memory), "Hello");
  EXPECT_EQ(memory.highestRequested(), Last);
}

struct RecordBoundsCase {
  const char *name;
  Bytes extended;
  std::optional<uint16_t> size;  // Size in the header, when not the bytes' length
  const char *text;
};

// The length must not exceed the record's own: resize would then append zero bytes, and a zero
// after the format would end it like a NUL.
Bytes Cut(Bytes bytes, size_t length) {
  bytes.resize(length);
  return bytes;
}

// The format starts at offset 100, after a 4-byte level and 96 bytes of arguments. Cutting at 105
// therefore keeps the five characters of "n=%d!" and drops the NUL. The smaller of the header's
// size and the bytes present sets the limit: size 103 leaves "abc", and 102 bytes under a size of
// 111 leave "ab".
const RecordBoundsCase RecordBoundsCases[] = {
    {"FormatWithoutNul", Cut(DebugRecord(0x40, "n=%d!", Arguments().U32(5)), 105), std::nullopt,
     "DEBUG(0x00000040): n=5!<format not terminated>"},
    {"FormatEndsInsideConversion", Cut(DebugRecord(0x40, "n=%-5", Arguments().U32(5)), 105), std::nullopt,
     "DEBUG(0x00000040): n=<format not terminated>"},
    {"NulBeyondSizeIsNotRead", DebugRecord(0x40, "abcdef"), 103, "DEBUG(0x00000040): abc<format not terminated>"},
    {"DataShorterThanSize", Cut(DebugRecord(0x40, "abcdef"), 102), 111,
     "DEBUG(0x00000040): ab<format not terminated>"},
    {"CapturedUpToTheNul", Cut(DebugRecord(0x40, "abc"), 104), 108, "DEBUG(0x00000040): abc"},
    {"CutInsideTheArguments", Cut(DebugRecord(0x40, "%d", Arguments().U32(5)), 50), std::nullopt,
     "DEBUG(0x00000040): <format not terminated>"},
    {"CutInsideTheLevel", Bytes{0x40, 0}, std::nullopt, "DEBUG(<truncated>): <format not terminated>"},
};

class DebugRecordBounds : public testing::TestWithParam<RecordBoundsCase> {};

TEST_P(DebugRecordBounds, DecodesWhatIsThere) {
  const RecordBoundsCase &c = GetParam();
  Bytes data = WithDataHeader(DebugDataType, c.extended, c.size);
  // Exactly sized, so that a read past the data is out of bounds.
  data.shrink_to_fit();
  EXPECT_EQ(decoder::Decode(DebugCode(data), nullptr), c.text);
}

INSTANTIATE_TEST_SUITE_P(Cases, DebugRecordBounds, testing::ValuesIn(RecordBoundsCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace decoder_test
