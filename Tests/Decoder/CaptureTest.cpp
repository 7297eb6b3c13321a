// Captures in both forms, read back into status codes, and the errors that
// name where malformed input went wrong.
#include <gtest/gtest.h>

#include "RecordBuilder.h"

namespace decoder_test {
namespace {

TEST(Capture, JsonRebuildsTheDataHeader) {
  const char *text = R"({
    "image": "ignored",
    "status_codes": [
      {"type": "0x00000003", "value": "0x03050000", "instance": 0,
       "caller_id": "eb00db50-c654-460f-8d7a-0e444fd32b45",
       "data_type": "9a4e9246-d553-11d5-87e2-00062945c3b9", "size": 6, "data": "400000004142",
       "text": "ignored"},
      {"type": "0x00010002", "value": "0x0A0B0C0D", "instance": 7, "caller_id": null, "data_type": null,
       "size": 0, "data": ""}
    ]})";
  auto codes = decoder::ParseCapture(text);
  ASSERT_TRUE(codes.ok()) << codes.error();
  ASSERT_EQ(codes->size(), 2u);

  const decoder::StatusCode &debug = (*codes)[0];
  EXPECT_EQ(debug.type, 3u);
  EXPECT_EQ(debug.value, 0x03050000u);
  EXPECT_EQ(debug.callerId, decoder::ParseGuid("eb00db50-c654-460f-8d7a-0e444fd32b45"));
  EXPECT_EQ(debug.data, WithDataHeader(decoder::DebugDataTypeGuid, {0x40, 0, 0, 0, 0x41, 0x42}));

  const decoder::StatusCode &other = (*codes)[1];
  EXPECT_EQ(other.type, 0x00010002u);
  EXPECT_EQ(other.value, 0x0a0b0c0du);
  EXPECT_EQ(other.instance, 7u);
  EXPECT_EQ(other.callerId, std::nullopt);
  EXPECT_TRUE(other.data.empty());
}

TEST(Capture, JsonSizeIsKeptWhereTheBytesDisagree) {
  auto codes = decoder::ParseCapture(
      R"({"status_codes": [{"type": "0x3", "value": "0x03050000", "instance": 0, "caller_id": null,
          "data_type": "9a4e9246-d553-11d5-87e2-00062945c3b9", "size": 300, "data": "40000000"}]})");
  ASSERT_TRUE(codes.ok()) << codes.error();
  ASSERT_EQ(codes->size(), 1u);
  EXPECT_EQ((*codes)[0].data, WithDataHeader(decoder::DebugDataTypeGuid, {0x40, 0, 0, 0}, 300));
}

TEST(Capture, HexLinesSkipCommentsAndBlankLines) {
  Bytes assertion = WithDataHeader(decoder::SpecificDataTypeGuid, AssertionRecord("a.c", 9, "x"));
  std::string hex;
  for (uint8_t byte : assertion) {
    char pair[3];
    std::snprintf(pair, sizeof(pair), "%02X", byte);
    hex += pair;
  }
  std::string text = "# captured\n\n   \n0x90000002 03050007 " + hex.substr(0, 10) + " " + hex.substr(10) +
                     "\r\n  # indented comment\n1 0x00010002\n";
  auto codes = decoder::ParseCapture(text);
  ASSERT_TRUE(codes.ok()) << codes.error();
  ASSERT_EQ(codes->size(), 2u);
  EXPECT_EQ(decoder::Decode((*codes)[0], nullptr), "ASSERT a.c(9): x");
  EXPECT_EQ((*codes)[1].type, 1u);
  EXPECT_EQ((*codes)[1].value, 0x00010002u);
  EXPECT_TRUE((*codes)[1].data.empty());
}

TEST(Capture, EmptyTextHasNoCodes) {
  for (const char *text : {"", "\n\n# nothing\n"}) {
    auto codes = decoder::ParseCapture(text);
    ASSERT_TRUE(codes.ok()) << codes.error();
    EXPECT_TRUE(codes->empty());
  }
}

struct MalformedCase {
  const char *name;
  const char *text;
  const char *error;  // the whole error, or its start for parser messages
};

#define ELEMENT(fields) "{\"status_codes\": [" fields "]}"
#define GOOD R"({"type": "0x3", "value": "0x0", "instance": 0, "caller_id": null, "data_type": null})"

const MalformedCase MalformedCases[] = {
    {"BadHexDigits", "3 0x03050000 14zz", "line 1: bad hex digits"},
    {"OddHexDigits", "\n# c\n3 0x03050000 140", "line 3: odd number of hex digits"},
    {"BadType", "xyz 1 00", "line 1: bad type 'xyz'"},
    {"ValueTooWide", "3 123456789 00", "line 1: bad value '123456789'"},
    {"OnlyType", "3 1 00\n3", "line 2: expected TYPE VALUE DATA"},
    {"NotJson", "{\"status_codes\": [", "JSON: parse error at line 1, column 19"},
    {"NoStatusCodes", "{}", "status_codes: missing"},
    {"StatusCodesNotArray", R"({"status_codes": {}})", "status_codes: not an array"},
    {"ElementNotObject", ELEMENT(GOOD ", 1"), "status_codes[1]: not an object"},
    {"TypeMissing", ELEMENT(R"({"value": "0x0", "instance": 0})"), "status_codes[0].type: missing"},
    {"TypeNumber", ELEMENT(R"({"type": 3, "value": "0x0", "instance": 0})"),
     "status_codes[0].type: not a 32-bit hex string"},
    {"ValueNotHex", ELEMENT(R"({"type": "0x3", "value": "0xg", "instance": 0})"),
     "status_codes[0].value: not a 32-bit hex string"},
    {"InstanceNegative", ELEMENT(R"({"type": "0x3", "value": "0x0", "instance": -1})"),
     "status_codes[0].instance: not a number from 0 to 4294967295"},
    {"CallerIdNotGuid", ELEMENT(R"({"type": "0x3", "value": "0x0", "instance": 0, "caller_id": "eb00"})"),
     "status_codes[0].caller_id: not a GUID"},
    {"DataTypeNotGuid", ELEMENT(R"({"type": "0x3", "value": "0x0", "instance": 0, "data_type": 5})"),
     "status_codes[0].data_type: not a GUID"},
    {"SizeTooLarge",
     ELEMENT(R"({"type": "0x3", "value": "0x0", "instance": 0,
                 "data_type": "9a4e9246-d553-11d5-87e2-00062945c3b9", "size": 65536, "data": ""})"),
     "status_codes[0].size: not a number from 0 to 65535"},
    {"DataMissing",
     ELEMENT(R"({"type": "0x3", "value": "0x0", "instance": 0,
                 "data_type": "9a4e9246-d553-11d5-87e2-00062945c3b9", "size": 0})"),
     "status_codes[0].data: missing"},
    {"DataNotHex",
     ELEMENT(GOOD ", " GOOD R"(, {"type": "0x3", "value": "0x0", "instance": 0,
                 "data_type": "9a4e9246-d553-11d5-87e2-00062945c3b9", "size": 1, "data": "4"})"),
     "status_codes[2].data: not hex"},
};

class MalformedCapture : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedCapture, NamesTheLineOrField) {
  const MalformedCase &c = GetParam();
  auto codes = decoder::ParseCapture(c.text);
  ASSERT_FALSE(codes.ok());
  EXPECT_EQ(codes.error().substr(0, std::string_view(c.error).size()), c.error) << codes.error();
  EXPECT_EQ(codes.error().find('\n'), std::string::npos) << codes.error();
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedCapture, testing::ValuesIn(MalformedCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace decoder_test
