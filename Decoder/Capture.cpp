// The capture read line by line as it arrives, the console marker line and
// the bare hex records (CaptureJson.cpp has the JSON forms), and the writer
// of the console line.
#include "Decoder/Capture.h"

#include <algorithm>

#include "Decoder/CaptureJson.h"
#include "Support/Expected.h"
#include "Support/HexText.h"
#include "Support/LittleEndian.h"
#include "Support/Text.h"

namespace decoder {

namespace {

using support::Expected;
using support::Fail;

constexpr std::string_view Blanks = " \t\r";

std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t at = line.find_first_not_of(Blanks);
  while (at != std::string_view::npos) {
    // The last field has no blank after it; npos becomes the line's size, and the next search from
    // there ends the loop.
    size_t end = std::min(line.find_first_of(Blanks, at), line.size());
    fields.push_back(line.substr(at, end - at));
    at = line.find_first_not_of(Blanks, end);
  }
  return fields;
}

// DATA fields (blanks between them allowed) as bytes.
Expected<std::vector<uint8_t>> DataBytes(const std::vector<std::string_view> &fields, size_t first) {
  // Joined before parsing, so blanks may even split a byte: "1" and "4" read as 14.
  std::string digits;
  for (size_t i = first; i < fields.size(); ++i) digits += fields[i];
  auto bytes = support::ParseHexBytes(digits);
  if (!bytes) return Fail("DATA: " + bytes.error());
  return bytes;
}

// ---- The console form.

Expected<StatusCodeRecord> ParseConsoleRecord(std::string_view fieldsText) {
  const std::vector<std::string_view> fields = SplitFields(fieldsText);
  if (fields.size() < 5) return Fail("expected TYPE VALUE INSTANCE CALLER-ID DATA after " + std::string(ConsoleMarker));
  StatusCodeRecord record;
  const char *names[] = {"TYPE", "VALUE", "INSTANCE"};
  uint32_t *numbers[] = {&record.type, &record.value, &record.instance};
  for (size_t i = 0; i < 3; ++i) {
    const auto number = support::ParseHex32(fields[i]);
    if (!number) return Fail(std::string(names[i]) + " " + support::Quote(fields[i]) + " is not 1 to 8 hex digits");
    *numbers[i] = *number;
  }
  if (fields[3] != "-") {
    record.callerId = support::ParseGuid(fields[3]);
    if (!record.callerId) return Fail("CALLER-ID " + support::Quote(fields[3]) + " is not a GUID or -");
  }
  // "-" means no data only as the sole DATA field; with more fields after it, it is parsed as hex.
  if (fields.size() == 5 && fields[4] == "-") return record;
  SUPPORT_TRY_ASSIGN(record.data, DataBytes(fields, 4));
  const auto headerSize = support::ReadLe16(record.data, 0);
  const auto size = support::ReadLe16(record.data, 2);
  // The size test must stay first: on short data the two reads may be empty, and it keeps them
  // from being dereferenced.
  if (record.data.size() < support::StatusCodeDataHeaderSize || *headerSize < support::StatusCodeDataHeaderSize) {
    return Fail("DATA is " + std::to_string(record.data.size()) + " bytes, too few for its header");
  }
  // HeaderSize 20 and Size 8 need exactly 28 bytes. A HeaderSize above 20 is accepted as long as
  // the sum fits.
  if (record.data.size() != size_t(*headerSize) + *size) {
    return Fail("DATA is " + std::to_string(record.data.size()) + " bytes, its header says " +
                std::to_string(size_t(*headerSize) + *size));
  }
  return record;
}

// ---- Bare hex records: "TYPE VALUE DATA", hex fields alone, DATA the whole
// data in hex; no marker, instance or caller id.

// Empty when the line does not have the form (then it is other text).
std::optional<Expected<StatusCodeRecord>> ParseBareHexRecord(std::string_view line) {
  const std::vector<std::string_view> fields = SplitFields(line);
  if (fields.size() < 2) return std::nullopt;
  const auto type = support::ParseHex32(fields[0]);
  const auto value = support::ParseHex32(fields[1]);
  // Two leading hex fields commit the line to this form: from here on, bad DATA makes the line
  // malformed instead of other text.
  if (!type || !value) return std::nullopt;
  StatusCodeRecord record;
  record.type = *type;
  record.value = *value;
  auto data = DataBytes(fields, 2);
  if (!data) return Expected<StatusCodeRecord>(Fail(data.error()));
  record.data = std::move(*data);
  return Expected<StatusCodeRecord>(std::move(record));
}

std::string_view Trimmed(std::string_view line) {
  const size_t first = line.find_first_not_of(Blanks);
  if (first == std::string_view::npos) return {};
  return line.substr(first, line.find_last_not_of(Blanks) - first + 1);
}

}  // namespace

// The lines of a JSON document while it is held: their text, each line
// ended by a line feed, and the scan that says whether it goes on.
struct CaptureReader::Document {
  size_t firstLine = 0;
  std::string text;
  JsonObjectScan scan;
};

CaptureReader::CaptureReader(Sink sink) : sink_(std::move(sink)) {}
// Defined here because destroying document_ needs the complete Document, which the header only
// declares.
CaptureReader::~CaptureReader() = default;

void CaptureReader::Feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, end);
    if (!overlong_) {
      // Tested before appending, so line_ never grows past the limit, however the bytes are cut
      // into pieces. The flag makes the report come once per line.
      if (line_.size() + piece.size() > MaxCaptureLineBytes) {
        overlong_ = true;
        line_.clear();
        // Held lines go out before the report, which keeps the sink's lines in order. The current
        // line is not counted until its line feed, hence the + 1 below.
        if (document_) ReleaseDocument();
        sink_(MalformedLine(lineNumber_ + 1, "line longer than " + std::to_string(MaxCaptureLineBytes) + " bytes, skipped"));
      } else {
        line_.append(piece);
      }
    }
    if (end == std::string_view::npos) return;
    bytes.remove_prefix(end + 1);
    ++lineNumber_;
    if (!overlong_) Line(line_);
    overlong_ = false;
    line_.clear();
  }
}

void CaptureReader::Finish() {
  // An overlong last line was already reported when it passed the limit, so it is not read here.
  if (!line_.empty() && !overlong_) {
    ++lineNumber_;
    Line(line_);
  }
  line_.clear();
  overlong_ = false;
  // Comes after the last line, which may itself close or release the document.
  if (document_) EndDocument();
}

void CaptureReader::Line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!document_) return Decide(line, lineNumber_, true);
  Document &document = *document_;
  if (document.text.size() + line.size() + 1 <= MaxCaptureDocumentBytes) {
    // The line feed goes to the scan first: it ends a number, and inside a string it makes the
    // text NotJson, since JSON strings cannot span lines.
    document.scan.Feed("\n");
    document.scan.Feed(line);
    if (document.scan.state() != JsonObjectScan::State::NotJson) {
      document.text += '\n';
      document.text += line;
      if (document.scan.state() == JsonObjectScan::State::Closed) EndDocument();
      return;
    }
  }
  // The line that did not fit is not in the held text, so the held lines are released first and
  // this one is read after them.
  ReleaseDocument();
  Decide(line, lineNumber_, false);
}

void CaptureReader::Decide(std::string_view line, size_t number, bool openDocument) {
  const std::string_view text = Trimmed(line);
  // Must read sawText_ before the next line sets it, or no document could ever open. Blank lines
  // leave it unset, so they may precede a document.
  openDocument = openDocument && !sawText_ && !text.empty();
  sawText_ = sawText_ || !text.empty();

  // JSON first: a record's text may quote anything, a console record among it.
  if (!text.empty() && text.front() == '{') {
    // An object that is not recognised has sent nothing to the sink, so the line can fall through
    // to the other forms without being reported twice.
    if (IsJson(text)) {
      if (ReadJsonObject(text, number, sink_).recognised) return;
    } else if (openDocument) {
      auto document = std::make_unique<Document>();
      document->scan.Feed(line);
      // "{" alone stays open and is held; "{boot}" is NotJson and falls through. The scan is
      // looser than the parser about numbers, so {"a":1-} counts as closed and falls through too.
      if (document->scan.state() == JsonObjectScan::State::Open) {
        document->firstLine = number;
        document->text.assign(line);
        document_ = std::move(document);
        return;
      }
    }
  }
  if (const size_t marker = line.find(ConsoleMarker); marker != std::string_view::npos) {
    auto record = ParseConsoleRecord(line.substr(marker + ConsoleMarker.size()));
    sink_(record ? RecordLine(number, CapturedRecord{std::move(*record), std::nullopt, std::nullopt},
                              std::string(line.substr(0, marker)))
                 : MalformedLine(number, record.error()));
    return;
  }
  // A '#' line is only kept from being read as bare hex: a console marker in it was handled above,
  // and otherwise it is handed on as other text.
  if (!text.empty() && text.front() != '#') {
    if (auto record = ParseBareHexRecord(text)) {
      sink_(*record ? RecordLine(number, CapturedRecord{std::move(**record), std::nullopt, std::nullopt})
                    : MalformedLine(number, record->error()));
      return;
    }
  }
  CaptureLine other;
  other.number = number;
  other.text = std::string(line);
  sink_(std::move(other));
}

// The lines held were no document: each is read on its own, in order.
void CaptureReader::ReleaseDocument() {
  // Moved out first, so the reader holds no document while the lines are decided, and the local
  // keeps alive the text that rest views.
  const std::unique_ptr<Document> document = std::move(document_);
  std::string_view rest = document->text;
  for (size_t number = document->firstLine;; ++number) {
    const size_t end = rest.find('\n');
    Decide(rest.substr(0, end), number, false);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
}

// A document that closed, or that the capture ended inside: its codes as
// far as it goes, then what is wrong with it.
void CaptureReader::EndDocument() {
  const std::unique_ptr<Document> document = std::move(document_);
  // Records reach the sink while the text is parsed, so those in front of an error stand and the
  // error follows them, under the document's first line.
  const JsonObjectRead read = ReadJsonObject(document->text, document->firstLine, sink_);
  if (read.error) {
    sink_(MalformedLine(document->firstLine, *read.error));
  } else if (!read.recognised) {
    sink_(MalformedLine(document->firstLine, "status_codes: missing"));
  }
}

std::vector<CaptureLine> ReadCapture(std::string_view text) {
  std::vector<CaptureLine> lines;
  CaptureReader reader([&](CaptureLine line) { lines.push_back(std::move(line)); });
  reader.Feed(text);
  // Needed for a last line without a line feed and for a document still open.
  reader.Finish();
  return lines;
}

std::string ConsoleLine(const StatusCodeRecord &record) {
  std::string line(ConsoleMarker);
  for (uint32_t number : {record.type, record.value, record.instance}) line += " " + support::Hex32(number).substr(2);
  // "-" holds the place of an absent field, since ParseConsoleRecord goes by position and wants at
  // least five fields.
  line += " " + (record.callerId ? support::FormatGuid(*record.callerId) : std::string("-"));
  line += " " + (record.data.empty() ? std::string("-") : support::HexBytes(record.data));
  return line;
}

}  // namespace decoder
