// Assertion records: the whole record, and records cut short at each field,
// whether by their Size or by the data that arrived.
#include <gtest/gtest.h>

#include "Tests/Common/RecordBuilder.h"

namespace decoder_test {
namespace {

TEST(Assertion, RendersFileLineAndExpression) {
  Bytes data = WithDataHeader(SpecificDataType,
                              AssertionRecord("MdePkg/Library/PeiHobLib/HobLib", 250, "Hob != ((void *) 0)"));
  EXPECT_EQ(decoder::Decode(AssertionCode(data), nullptr),
            "ASSERT MdePkg/Library/PeiHobLib/HobLib(250): Hob != ((void *) 0)");
}

TEST(Assertion, EmptyStringsMakeTheSmallestRecord) {
  Bytes record = AssertionRecord("", 7, "");
  ASSERT_EQ(record.size(), 34u);
  EXPECT_EQ(decoder::Decode(AssertionCode(WithDataHeader(SpecificDataType, record)), nullptr),
            "ASSERT (7): ");
}

TEST(Assertion, FieldsTheSenderLeavesUnwrittenAreIgnored) {
  Bytes record = AssertionRecord("a.c", 9, "x");
  std::fill(record.begin(), record.begin() + 20, 0xAA);
  Put32(record, 24, 2);           // a FileNameSize that does not match the name
  Put32(record, 28, 0xdeadbeef);  // a FileName pointer
  EXPECT_EQ(decoder::Decode(AssertionCode(WithDataHeader(SpecificDataType, record)), nullptr),
            "ASSERT a.c(9): x");
}

TEST(Assertion, AnySoftwareSubclassIsAnAssertion) {
  support::StatusCodeRecord code = AssertionCode(WithDataHeader(SpecificDataType, AssertionRecord("a.c", 9, "x")));
  code.value = 0x03030007;  // the PEI-module subclass
  EXPECT_EQ(decoder::Decode(code, nullptr), "ASSERT a.c(9): x");
}

// The record "a.c\0x\0" is 38 bytes: header 0..31, name 32..35, text 36..37.
struct CutCase {
  size_t length;
  const char *text;
};

const CutCase CutCases[] = {
    {37, "ASSERT a.c(9): x<truncated>"},
    {36, "ASSERT a.c(9): <truncated>"},
    {35, "ASSERT a.c<truncated>(9): <truncated>"},
    {33, "ASSERT a<truncated>(9): <truncated>"},
    {32, "ASSERT <truncated>(9): <truncated>"},
    {23, "ASSERT <truncated>(<truncated>): <truncated>"},
    {0, "ASSERT <truncated>(<truncated>): <truncated>"},
};

class AssertionCut : public testing::TestWithParam<CutCase> {};

TEST_P(AssertionCut, BySize) {
  // The bytes are all there; only Size says where the record ends.
  Bytes data =
      WithDataHeader(SpecificDataType, AssertionRecord("a.c", 9, "x"), uint16_t(GetParam().length));
  EXPECT_EQ(decoder::Decode(AssertionCode(data), nullptr), GetParam().text);
}

TEST_P(AssertionCut, ByTheDataThatArrived) {
  // Size claims the whole record; the data ends early.
  Bytes data = WithDataHeader(SpecificDataType, AssertionRecord("a.c", 9, "x"));
  data.resize(20 + GetParam().length);
  data.shrink_to_fit();
  EXPECT_EQ(decoder::Decode(AssertionCode(data), nullptr), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, AssertionCut, testing::ValuesIn(CutCases),
                         [](const auto &info) { return "Length" + std::to_string(info.param.length); });

}  // namespace
}  // namespace decoder_test
