// Captures in every form, read back into status codes line by line: console
// logs with records among other text, peisim's JSON, JSON lines and the
// bare hex records; malformed lines reported with their number and skipped.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Decoder/Capture.h"
#include "Support/HexText.h"
#include "Tests/Common/RecordBuilder.h"

namespace decoder_test {
namespace {

using Kind = decoder::CaptureLine::Kind;

// eb00db50-c654-460f-8d7a-0e444fd32b45, the module's file GUID, as stored.
constexpr support::Guid ModuleFile = {0x50, 0xdb, 0x00, 0xeb, 0x54, 0xc6, 0x0f, 0x46,
                                      0x8d, 0x7a, 0x0e, 0x44, 0x4f, 0xd3, 0x2b, 0x45};

std::string Hex(const Bytes &bytes) {
  std::string hex;
  for (uint8_t byte : bytes) {
    char pair[3];
    std::snprintf(pair, sizeof(pair), "%02x", byte);
    hex += pair;
  }
  return hex;
}

const Bytes SmallAssertion = WithDataHeader(SpecificDataType, AssertionRecord("a.c", 9, "x"));

TEST(Capture, ConsoleRecordsAreFoundAfterAnyPrefix) {
  const std::string record = "@SC: 90000002 03050007 00000000 eb00db50-c654-460f-8d7a-0e444fd32b45 " + Hex(SmallAssertion);
  const std::string text = "Booting...\n[    0.104] " + record + "\r\n" + "PEI>" + record + "\n" +
                           "@SC: 1 0x10002 7 - -\n";
  const auto lines = decoder::ReadCapture(text);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].kind, Kind::Other);
  EXPECT_EQ(lines[0].text, "Booting...");
  for (size_t i : {1u, 2u}) {
    ASSERT_EQ(lines[i].kind, Kind::Record) << lines[i].text;
    EXPECT_EQ(lines[i].number, i + 1);
    EXPECT_EQ(lines[i].record.record.callerId, ModuleFile);
    EXPECT_EQ(decoder::Decode(lines[i].record.record, nullptr), "ASSERT a.c(9): x");
  }
  EXPECT_EQ(lines[1].text, "[    0.104] ");
  EXPECT_EQ(lines[2].text, "PEI>");
  ASSERT_EQ(lines[3].kind, Kind::Record) << lines[3].text;
  EXPECT_EQ(lines[3].record.record.type, 1u);
  EXPECT_EQ(lines[3].record.record.value, 0x10002u);
  EXPECT_EQ(lines[3].record.record.instance, 7u);
  EXPECT_EQ(lines[3].record.record.callerId, std::nullopt);
  EXPECT_TRUE(lines[3].record.record.data.empty());
}

TEST(Capture, ConsoleLineIsWhatTheReaderReads) {
  support::StatusCodeRecord code = DebugMessage(0x40, "%d", Arguments().U32(5));
  code.instance = 0xabcdef01;
  code.callerId = ModuleFile;
  const std::string line = decoder::ConsoleLine(code);
  EXPECT_EQ(line.substr(0, 77), "@SC: 00000003 03050000 abcdef01 eb00db50-c654-460f-8d7a-0e444fd32b45 14006b00");
  const auto lines = decoder::ReadCapture("12:00:01 " + line + "\n");
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].kind, Kind::Record) << lines[0].text;
  EXPECT_EQ(lines[0].record.record.data, code.data);
  EXPECT_EQ(lines[0].record.record.instance, code.instance);
}

TEST(Capture, PeisimJsonDocumentRebuildsTheDataHeader) {
  const char *text = R"({
    "image": "ignored",
    "status_codes": [
      {"type": "0x00000003", "value": "0x03050000", "instance": 0,
       "caller_id": "eb00db50-c654-460f-8d7a-0e444fd32b45",
       "data_type": "9a4e9246-d553-11d5-87e2-00062945c3b9", "size": 300, "data": "400000004142",
       "text": "DEBUG(0x00000040): live"},
      {"type": "0x00010002", "value": "0x0A0B0C0D", "instance": 7, "caller_id": null, "data_type": null,
       "size": 0, "data": ""},
      {"type": "0x3", "value": "0xg", "instance": 0}
    ]})";
  const auto lines = decoder::ReadCapture(text);
  ASSERT_EQ(lines.size(), 3u);
  ASSERT_EQ(lines[0].kind, Kind::Record) << lines[0].text;
  const support::StatusCodeRecord &debug = lines[0].record.record;
  EXPECT_EQ(debug.type, 3u);
  EXPECT_EQ(debug.callerId, ModuleFile);
  // Size is kept as captured, even where the bytes disagree.
  EXPECT_EQ(debug.data, WithDataHeader(DebugDataType, {0x40, 0, 0, 0, 0x41, 0x42}, 300));
  EXPECT_EQ(lines[0].record.text, "DEBUG(0x00000040): live");

  ASSERT_EQ(lines[1].kind, Kind::Record);
  EXPECT_EQ(lines[1].record.record.value, 0x0a0b0c0du);
  EXPECT_EQ(lines[1].record.record.instance, 7u);
  EXPECT_TRUE(lines[1].record.record.data.empty());
  EXPECT_EQ(lines[1].record.text, std::nullopt);

  EXPECT_EQ(lines[2].kind, Kind::Malformed);
  EXPECT_EQ(lines[2].number, 1u);
  EXPECT_EQ(lines[2].text, "status_codes[2].value: not a 32-bit hex string");
}

TEST(Capture, JsonLinesReadBackWhatRecordJsonWrites) {
  support::StatusCodeRecord code = DebugMessage(0x40, "%a", Arguments().U32(0x1000));
  code.callerId = ModuleFile;
  const std::string line = decoder::RecordJson(code, "DEBUG(0x00000040): caf\xff");
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_NE(line.find(R"("text":"DEBUG(0x00000040): caf\\xff")"), std::string::npos) << line;
  const auto lines = decoder::ReadCapture(line + "\n" + line + "\n");
  ASSERT_EQ(lines.size(), 2u);
  for (const auto &read : lines) {
    ASSERT_EQ(read.kind, Kind::Record) << read.text;
    EXPECT_EQ(read.record.record.data, code.data);
    EXPECT_EQ(read.record.record.callerId, ModuleFile);
    EXPECT_EQ(read.record.text, "DEBUG(0x00000040): caf\\xff");
  }
}

// A record object says what its record holds, read from the record layouts:
// a debug message's ErrorLevel (offset 0), the mask it passed and the format
// (offset 100); an assertion's LineNumber (offset 20), file name (offset 32)
// and expression; whether a field runs past the record's end.
TEST(Capture, JsonSaysWhatTheRecordHolds) {
  const Bytes debug = DebugRecord(0x40, "x %d", Arguments().U32(3));
  const Bytes assertion = AssertionRecord("a.c", 9, "p != 0");
  const auto cut = [](const Bytes &record, size_t size) { return Bytes(record.begin(), record.begin() + long(size)); };
  const char *absent = "<absent>";  // the field is not in the object
  const struct {
    const char *what;
    support::StatusCodeRecord code;
    std::optional<uint32_t> mask;
    nlohmann::json expected;  // the fields checked
  } cases[] = {
      {"debug message", DebugCode(WithDataHeader(DebugDataType, debug)), 0x8000004f,
       {{"kind", "debug_message"}, {"level", "0x00000040"}, {"mask", "0x8000004f"}, {"format", "x %d"},
        {"truncated", false}, {"file", absent}, {"line", absent}}},
      {"debug message, mask unknown", DebugCode(WithDataHeader(DebugDataType, debug)), std::nullopt,
       {{"kind", "debug_message"}, {"mask", nullptr}}},
      {"debug message cut in its format", DebugCode(WithDataHeader(DebugDataType, cut(debug, 102))), std::nullopt,
       {{"kind", "debug_message"}, {"level", "0x00000040"}, {"format", "x "}, {"truncated", true}}},
      {"debug message without a level", DebugCode(WithDataHeader(DebugDataType, {0x40, 0})), std::nullopt,
       {{"kind", "debug_message"}, {"level", nullptr}, {"format", ""}, {"truncated", true}}},
      {"assertion", AssertionCode(WithDataHeader(SpecificDataType, assertion)), 0x8000004f,
       {{"kind", "assertion"}, {"file", "a.c"}, {"line", 9}, {"expression", "p != 0"}, {"truncated", false},
        {"level", absent}, {"mask", absent}, {"format", absent}}},
      {"assertion cut in its file name", AssertionCode(WithDataHeader(SpecificDataType, cut(assertion, 34))),
       std::nullopt, {{"kind", "assertion"}, {"file", "a."}, {"line", 9}, {"expression", nullptr}, {"truncated", true}}},
      {"assertion cut in its expression", AssertionCode(WithDataHeader(SpecificDataType, cut(assertion, 38))),
       std::nullopt, {{"kind", "assertion"}, {"expression", "p "}, {"truncated", true}}},
      // The assertion's data type on another operation than EFI_SW_EC_ILLEGAL_SOFTWARE_STATE.
      {"other code with the assertion's data", Code(0x90000002, 0x03050008, WithDataHeader(SpecificDataType, assertion)),
       std::nullopt, {{"kind", "other"}, {"file", absent}, {"truncated", absent}}},
      {"other code", Code(1, 0x03101019), 0x8000004f,
       {{"kind", "other"}, {"level", absent}, {"mask", absent}, {"file", absent}, {"truncated", absent}}},
  };
  for (const auto &c : cases) {
    const auto object = nlohmann::json::parse(decoder::RecordJson(c.code, "text", {c.mask, std::nullopt}));
    for (const auto &[field, value] : c.expected.items()) {
      EXPECT_EQ(object.contains(field) ? object[field] : nlohmann::json(absent), value)
          << c.what << ": " << field << " in " << object;
    }
    EXPECT_FALSE(object.contains("source")) << c.what;
  }
}

// A record of a capture says where it was: the source, its line and the
// text before the marker; the mask a document gave comes back from a line.
TEST(Capture, JsonSaysWhereTheCaptureHeldTheRecord) {
  const support::StatusCodeRecord code = DebugMessage(0x40, "x");
  const auto object = nlohmann::json::parse(
      decoder::RecordJson(code, "DEBUG(0x00000040): x", {0x8000004f, {{"board.log", 12, "[ 1.5] boot> "}}}));
  EXPECT_EQ(object["source"], "board.log");
  EXPECT_EQ(object["source_line"], 12);
  EXPECT_EQ(object["prefix"], "[ 1.5] boot> ");

  const auto lines = decoder::ReadCapture(object.dump() + "\n");
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].kind, Kind::Record) << lines[0].text;
  EXPECT_EQ(lines[0].record.mask, 0x8000004fu);
  EXPECT_EQ(lines[0].record.record.data, code.data);
  const auto badMask = decoder::ReadCapture(R"({"type": "0x3", "value": "0x2", "instance": 0, "mask": 5})");
  ASSERT_EQ(badMask.size(), 1u);
  EXPECT_EQ(badMask[0].kind, Kind::Malformed);
}

// A misbehaving sender's data whose header is not the 20-byte
// EFI_STATUS_CODE_DATA comes back byte for byte from its JSON line and from
// a peisim document; a sound record keeps the plain fields alone.
TEST(Capture, JsonKeepsDataWhateverItsHeaderSays) {
  const Bytes debug = WithDataHeader(DebugDataType, {0x40, 0, 0, 0});
  Bytes longHeader = debug;  // HeaderSize 24: four bytes of header past the Type
  longHeader[0] = 24;
  longHeader.insert(longHeader.begin() + 20, {0xa1, 0xa2, 0xa3, 0xa4});
  Bytes shortHeader = debug;  // HeaderSize 8, the Type and the rest read as data
  shortHeader[0] = 8;
  const struct {
    const char *what;
    Bytes data;
  } cases[] = {
      {"too short for a header", {0x04, 0x00, 0x00, 0x00}},
      {"one byte", {0x14}},
      {"HeaderSize 24", longHeader},
      {"HeaderSize 8", shortHeader},
      {"HeaderSize 0xFFFF, Size 0", {0xff, 0xff, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}},
  };
  std::string document = "{\"status_codes\": [";
  for (const auto &c : cases) {
    const support::StatusCodeRecord code = Code(3, 0x03050000, c.data);
    const std::string line = decoder::RecordJson(code, "text");
    const auto lines = decoder::ReadCapture(line);
    ASSERT_EQ(lines.size(), 1u) << c.what;
    ASSERT_EQ(lines[0].kind, Kind::Record) << c.what << ": " << lines[0].text;
    EXPECT_EQ(lines[0].record.record.data, c.data) << c.what;
    document += line + ",";
  }
  document.back() = ']';
  const auto lines = decoder::ReadCapture(document + "}");
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) {
    ASSERT_EQ(lines[i].kind, Kind::Record) << cases[i].what << ": " << lines[i].text;
    EXPECT_EQ(lines[i].record.record.data, cases[i].data) << cases[i].what;
  }

  EXPECT_EQ(decoder::RecordJson(Code(3, 0x03050000, debug), "").find("raw_data"), std::string::npos);
}

// A code whose caller id or data could not be read says so, and keeps
// saying so through a JSON capture; a sound one carries no such field.
TEST(Capture, JsonKeepsTheUnreadableMark) {
  support::StatusCodeRecord code = Code(1, 0x00010002);
  code.unreadable = true;
  const auto lines = decoder::ReadCapture(decoder::RecordJson(code, ""));
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].kind, Kind::Record) << lines[0].text;
  EXPECT_TRUE(lines[0].record.record.unreadable);
  EXPECT_EQ(decoder::RecordJson(Code(1, 0x00010002), "").find("unreadable"), std::string::npos);

  const auto bad = decoder::ReadCapture(R"({"type": "0x1", "value": "0x2", "instance": 0, "unreadable": 1})");
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].kind, Kind::Malformed);
}

TEST(Capture, HexLinesAmongCommentsAndText) {
  const std::string hex = Hex(SmallAssertion);
  const std::string text = "# captured\n\n0x90000002 03050007 " + hex.substr(0, 10) + " " + hex.substr(10) +
                           "\r\n1 0x00010002\nboot done\n";
  const auto lines = decoder::ReadCapture(text);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].kind, Kind::Other);
  EXPECT_EQ(lines[1].kind, Kind::Other);
  ASSERT_EQ(lines[2].kind, Kind::Record);
  EXPECT_EQ(decoder::Decode(lines[2].record.record, nullptr), "ASSERT a.c(9): x");
  ASSERT_EQ(lines[3].kind, Kind::Record);
  EXPECT_EQ(lines[3].record.record.value, 0x00010002u);
  EXPECT_EQ(lines[4].kind, Kind::Other);
  EXPECT_EQ(lines[4].text, "boot done");
}

TEST(Capture, MalformedLinesAreReportedAndTheNextOnesRead) {
  const std::string good = "@SC: 1 2 0 - -";
  const std::string guid = "eb00db50-c654-460f-8d7a-0e444fd32b45";
  const struct {
    std::string line;
    std::string error;
  } cases[] = {
      {"@SC: 3 03050000 0", "expected TYPE VALUE INSTANCE CALLER-ID DATA after @SC:"},
      {"t=1 @SC: xyz 1 0 - -", "TYPE 'xyz' is not 1 to 8 hex digits"},
      {"@SC: 3 123456789 0 - -", "VALUE '123456789' is not 1 to 8 hex digits"},
      {"@SC: 3 1 0 eb00 -", "CALLER-ID 'eb00' is not a GUID or -"},
      {"@SC: 3 1 0 " + guid + " 1400", "DATA is 2 bytes, too few for its header"},
      {"@SC: 3 1 0 - " + Hex(SmallAssertion).substr(0, 60), "DATA is 30 bytes, its header says 58"},
      {"@SC: 3 1 0 - " + Hex(SmallAssertion) + "00", "DATA is 59 bytes, its header says 58"},
      {"@SC: 3 1 0 - 14zz", "DATA: 'z' is not a hex digit"},
      {"3 0x03050000 140", "DATA: odd number of hex digits"},
      // JSON lines, each field of a record.
      {R"({"type": 3, "value": "0x0", "instance": 0})", "record.type: not a 32-bit hex string"},
      {R"({"type": "0x3", "value": "0xg", "instance": 0})", "record.value: not a 32-bit hex string"},
      {R"({"type": "0x3", "instance": 0})", "record.value: missing"},
      {R"({"type": "0x3", "value": "0x0", "instance": -1})", "record.instance: not a number from 0 to 4294967295"},
      {R"({"type": "0x3", "value": "0x0", "instance": 0, "caller_id": "eb00"})", "record.caller_id: not a GUID"},
      {R"({"type": "0x3", "value": "0x0", "instance": 0, "data_type": 5})", "record.data_type: not a GUID"},
      {R"({"type": "0x3", "value": "0x0", "instance": 0, "data_type": "9a4e9246-d553-11d5-87e2-00062945c3b9",)"
       R"( "size": 65536, "data": ""})",
       "record.size: not a number from 0 to 65535"},
      {R"({"type": "0x3", "value": "0x0", "instance": 0, "data_type": "9a4e9246-d553-11d5-87e2-00062945c3b9",)"
       R"( "size": 0})",
       "record.data: missing"},
      {R"({"type": "0x3", "value": "0x0", "instance": 0, "data_type": "9a4e9246-d553-11d5-87e2-00062945c3b9",)"
       R"( "size": 1, "data": "4"})",
       "record.data: not hex"},
      {R"({"type": "0x3", "value": "0x0", "instance": 0, "raw_data": "1"})", "record.raw_data: not hex"},
      // A peisim document on one line.
      {R"({"status_codes": {}})", "status_codes: not an array"},
      {R"({"status_codes": [1]})", "status_codes[0]: not an object"},
  };
  for (const auto &c : cases) {
    const auto lines = decoder::ReadCapture("before\n" + c.line + "\n" + good + "\n");
    ASSERT_EQ(lines.size(), 3u) << c.line;
    EXPECT_EQ(lines[1].kind, Kind::Malformed) << c.line;
    EXPECT_EQ(lines[1].number, 2u) << c.line;
    EXPECT_EQ(lines[1].text, c.error) << c.line;
    EXPECT_EQ(lines[2].kind, Kind::Record) << c.line;
  }
}

TEST(Capture, DocumentThatDoesNotParseIsOneMalformedLine) {
  const auto lines = decoder::ReadCapture("\n\n{\"status_codes\": [\n");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2].kind, Kind::Malformed);
  EXPECT_EQ(lines[2].number, 3u);
  EXPECT_EQ(lines[2].text.rfind("JSON: parse error at line 1, column 19", 0), 0u) << lines[2].text;
}

TEST(Capture, OnlyTheFirstLineWithTextOpensADocument) {
  const std::string document = "\n{\n \"status_codes\": [{\"type\": \"0x3\", \"value\": \"0x1\", \"instance\": 0}]\n}\n";
  const auto lines = decoder::ReadCapture(document);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].kind, Kind::Other);
  ASSERT_EQ(lines[1].kind, Kind::Record) << lines[1].text;
  EXPECT_EQ(lines[1].number, 2u);
  for (const auto &line : decoder::ReadCapture("noise" + document)) EXPECT_EQ(line.kind, Kind::Other) << line.text;
}

// Each line is read for what it holds itself. A first line that opens like
// JSON and is none (a boot banner, a record cut off, a document cut off a
// few lines in) leaves every later line to be read, whole or as a stream
// brings it; a JSON line is JSON even when its text quotes a console record.
TEST(Capture, AFirstLineThatIsNoJsonLeavesTheRestToBeRead) {
  const std::vector<std::string> openings[] = {
      {"{ Booting board firmware v1.2 }"},
      {R"({"type": "0x00000003", "value": "0x030)"},
      {"{"},
      {"{", R"(  "status_codes": [)", R"(    {"type": "0x00000003",)"},
  };
  std::string body;
  std::vector<support::StatusCodeRecord> expected;
  for (uint32_t i = 0; i < 50; ++i) {
    support::StatusCodeRecord code = Code(1, 0x00010002, {}, i);
    if (i % 3 == 0) {
      body += "[   " + std::to_string(i) + "] " + decoder::ConsoleLine(code) + "\n";
    } else if (i % 3 == 1) {
      body += decoder::RecordJson(code, "said @SC: 1 2 0 - -") + "\n";
    } else {
      code = Code(i, 0x00010002);  // the hex form carries no instance
      body += support::Hex32(i) + " 0x00010002\n";
    }
    expected.push_back(code);
  }
  for (const auto &opening : openings) {
    std::string capture;
    for (const std::string &line : opening) capture += line + "\n";
    capture += body;
    std::vector<decoder::CaptureLine> pieces;
    decoder::CaptureReader reader([&](decoder::CaptureLine line) { pieces.push_back(std::move(line)); });
    for (size_t at = 0; at < capture.size(); at += 7) reader.Feed(std::string_view(capture).substr(at, 7));
    reader.Finish();
    for (const auto &lines : {decoder::ReadCapture(capture), pieces}) {
      ASSERT_EQ(lines.size(), opening.size() + expected.size()) << opening[0];
      for (size_t i = 0; i < opening.size(); ++i) {
        EXPECT_EQ(lines[i].kind, Kind::Other) << opening[i];
        EXPECT_EQ(lines[i].text, opening[i]);
      }
      for (size_t i = 0; i < expected.size(); ++i) {
        const decoder::CaptureLine &line = lines[opening.size() + i];
        ASSERT_EQ(line.kind, Kind::Record) << opening[0] << ", record " << i << ": " << line.text;
        EXPECT_EQ(line.number, opening.size() + i + 1);
        EXPECT_EQ(line.record.record.type, expected[i].type);
        EXPECT_EQ(line.record.record.instance, expected[i].instance);
        EXPECT_EQ(line.record.text, i % 3 == 1 ? std::optional<std::string>("said @SC: 1 2 0 - -") : std::nullopt);
      }
    }
  }
}

// peisim's document is read whole where it ends, and the capture goes on
// line by line after it.
TEST(Capture, LinesAfterADocumentAreReadOnTheirOwn) {
  const std::string document =
      "{\n  \"entry\": null,\n  \"status_codes\": [\n    {\n      \"instance\": 0,\n      \"type\": \"0x00000001\",\n"
      "      \"value\": \"0x00000002\"\n    }\n  ]\n}\n";
  const auto lines = decoder::ReadCapture(document + "after it\n@SC: 1 2 7 - -\n");
  ASSERT_EQ(lines.size(), 3u);
  ASSERT_EQ(lines[0].kind, Kind::Record) << lines[0].text;
  EXPECT_EQ(lines[0].number, 1u);
  EXPECT_EQ(lines[1].kind, Kind::Other);
  EXPECT_EQ(lines[1].number, 11u);
  ASSERT_EQ(lines[2].kind, Kind::Record) << lines[2].text;
  EXPECT_EQ(lines[2].record.record.instance, 7u);
}

// A document is held no further than its bound: past it, the lines held
// are read on their own and the capture goes on.
TEST(Capture, ADocumentPastItsBoundIsReadLineByLine) {
  std::vector<decoder::CaptureLine> lines;
  size_t others = 0;
  decoder::CaptureReader reader([&](decoder::CaptureLine line) {
    if (line.kind == Kind::Other) {
      ++others;
    } else {
      lines.push_back(std::move(line));
    }
  });
  reader.Feed("{\n  \"hobs\": [\n");
  // Lines of a kilobyte that each go on with the array, a string each: the
  // bound is in bytes, and the lines held are each read on their own once it
  // is passed.
  const std::string line = "    \"" + std::string(1016, 'x') + "\",\n";
  std::string chunk;
  while (chunk.size() < (64 << 10)) chunk += line;
  const size_t chunks = decoder::MaxCaptureDocumentBytes / chunk.size() + 1;
  for (size_t i = 0; i < chunks; ++i) reader.Feed(chunk);
  reader.Feed("@SC: 1 2 0 - -\n");
  reader.Finish();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].kind, Kind::Record) << lines[0].text;
  EXPECT_EQ(others, 2 + chunks * (chunk.size() / line.size()));
}

// The largest status code the platform passes on (HeaderSize and Size both
// 0xFFFF) comes back from its JSON line and from its console line.
TEST(Capture, TheLargestRecordReadsBackFromItsLines) {
  Bytes data(2 * 0xFFFF, 0x5a);
  data[0] = data[1] = data[2] = data[3] = 0xff;
  const support::StatusCodeRecord code = Code(1, 0x00010002, data);
  for (const std::string &line :
       {decoder::RecordJson(code, decoder::Decode(code, nullptr)), decoder::ConsoleLine(code)}) {
    const auto lines = decoder::ReadCapture(line + "\n");
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].kind, Kind::Record) << line.size() << " bytes: " << lines[0].text;
    EXPECT_EQ(lines[0].record.record.data, data);
  }
}

TEST(Capture, PiecesOfAnySizeReadAsTheWhole) {
  const std::string log = "noise\n@SC: 1 2 0 - -\r\nlast line without its end";
  const auto whole = decoder::ReadCapture(log);
  std::vector<decoder::CaptureLine> pieces;
  decoder::CaptureReader reader([&](decoder::CaptureLine line) { pieces.push_back(std::move(line)); });
  for (char c : log) reader.Feed(std::string_view(&c, 1));
  reader.Finish();
  ASSERT_EQ(whole.size(), 3u);
  ASSERT_EQ(pieces.size(), whole.size());
  for (size_t i = 0; i < whole.size(); ++i) {
    EXPECT_EQ(pieces[i].kind, whole[i].kind);
    EXPECT_EQ(pieces[i].number, whole[i].number);
    EXPECT_EQ(pieces[i].text, whole[i].text);
  }
  EXPECT_EQ(whole[2].text, "last line without its end");
}

TEST(Capture, OverlongLineIsSkippedToItsEnd) {
  std::vector<decoder::CaptureLine> lines;
  decoder::CaptureReader reader([&](decoder::CaptureLine line) { lines.push_back(std::move(line)); });
  reader.Feed("@SC: ");
  const std::string chunk(64 << 10, '0');
  for (int i = 0; i < 17; ++i) reader.Feed(chunk);  // 1 MiB and more, no line end
  reader.Feed("\n@SC: 1 2 0 - -\n");
  reader.Finish();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].kind, Kind::Malformed);
  EXPECT_EQ(lines[0].number, 1u);
  EXPECT_EQ(lines[0].text, "line longer than 1048576 bytes, skipped");
  EXPECT_EQ(lines[1].kind, Kind::Record);
  EXPECT_EQ(lines[1].number, 2u);
}

}  // namespace
}  // namespace decoder_test
