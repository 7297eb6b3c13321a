// Status codes that are neither record kind, or whose data cannot hold one:
// shown as their numbers and data.
#include <gtest/gtest.h>

#include "Tests/Common/RecordBuilder.h"

namespace decoder_test {
namespace {

// A null text means the expected line is built in the test from the code's type and value plus
// EmptyAssertionHex.
struct OtherCase {
  const char *name;
  support::StatusCodeRecord code;
  const char *text;
};

// Lowers HeaderSize from 20 to 16 in its own copy; the high byte is already 0.
Bytes ShortHeaderSize(Bytes data) {
  data[0] = 16;
  return data;
}

// Must stay above OtherCases, which copies it during initialization. Its extended data is 32 fixed
// bytes and two NULs, hence Size 0x22.
const Bytes EmptyAssertion = WithDataHeader(SpecificDataType, AssertionRecord("", 1, ""));
const std::string EmptyAssertionHex =
    "14002200bd84593305e89a40b8f8d27ece5ff7a6000000000000000000000000000000000000000001000000000000000000000000"
    "00";

// The last two cases carry a well-formed assertion record, but each differs from AssertionCode in
// one number: type 0x80000002 instead of 0x90000002, or value 0x03050008 instead of 0x03050007.
const OtherCase OtherCases[] = {
    {"NoData", Code(1, 0x00010002, {}, 3), "STATUS type=0x00000001 value=0x00010002 instance=3 data=none"},
    {"DataThatCouldNotBeRead", [] {
       support::StatusCodeRecord code = Code(1, 0x00010002);
       code.unreadable = true;
       return code;
     }(),
     "STATUS type=0x00000001 value=0x00010002 instance=0 data=none <unreadable caller id or data>"},
    {"DataShorterThanTheHeader",
     Code(3, 0x03050000, {0x14, 0x00, 0x05, 0x00, 0x46, 0x92}),
     "STATUS type=0x00000003 value=0x03050000 instance=0 data=140005004692"},
    {"HeaderSizeBelowTheHeader",
     Code(3, 0x03050000, ShortHeaderSize(WithDataHeader(DebugDataType, {}))),
     "STATUS type=0x00000003 value=0x03050000 instance=0 data=100000004692"
     "4e9a53d5d51187e200062945c3b9"},
    {"AssertionDataOnARecoveredError",
     Code(0x80000002, 0x03050007, EmptyAssertion),
     nullptr},
    {"AssertionDataOnAnotherOperation",
     Code(0x90000002, 0x03050008, EmptyAssertion),
     nullptr},
};

class OtherStatusCode : public testing::TestWithParam<OtherCase> {};

TEST_P(OtherStatusCode, ShowsNumbersAndData) {
  const OtherCase &c = GetParam();
  char numbers[80];
  // Instance is fixed at 0, so a case with null text must leave its instance at the default.
  std::snprintf(numbers, sizeof(numbers), "STATUS type=0x%08X value=0x%08X instance=0 data=", c.code.type,
                c.code.value);
  std::string expected = c.text ? c.text : numbers + EmptyAssertionHex;
  EXPECT_EQ(decoder::Decode(c.code, nullptr), expected);
}

// The names become part of the test names, so each must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, OtherStatusCode, testing::ValuesIn(OtherCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace decoder_test
