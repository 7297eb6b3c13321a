// The capture forms: the console marker line, JSON (a peisim document or
// one object a line) and the older hex lines, read line by line as they
// arrive; and the writers of the console line and the JSON object.
#include "Decoder/Capture.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <span>

#include "Decoder/Decode.h"
#include "Support/Expected.h"
#include "Support/HexText.h"
#include "Support/LittleEndian.h"
#include "Support/Text.h"

namespace decoder {

namespace {

using nlohmann::json;
using support::Expected;
using support::Fail;

constexpr std::string_view Blanks = " \t\r";

std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t at = line.find_first_not_of(Blanks);
  while (at != std::string_view::npos) {
    size_t end = std::min(line.find_first_of(Blanks, at), line.size());
    fields.push_back(line.substr(at, end - at));
    at = line.find_first_not_of(Blanks, end);
  }
  return fields;
}

// DATA fields (blanks between them allowed) as bytes.
Expected<std::vector<uint8_t>> DataBytes(const std::vector<std::string_view> &fields, size_t first) {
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
  if (fields.size() == 5 && fields[4] == "-") return record;
  SUPPORT_TRY_ASSIGN(record.data, DataBytes(fields, 4));
  const auto headerSize = support::ReadLe16(record.data, 0);
  const auto size = support::ReadLe16(record.data, 2);
  if (record.data.size() < support::StatusCodeDataHeaderSize || *headerSize < support::StatusCodeDataHeaderSize) {
    return Fail("DATA is " + std::to_string(record.data.size()) + " bytes, too few for its header");
  }
  if (record.data.size() != size_t(*headerSize) + *size) {
    return Fail("DATA is " + std::to_string(record.data.size()) + " bytes, its header says " +
                std::to_string(size_t(*headerSize) + *size));
  }
  return record;
}

// ---- The older hex lines: "TYPE VALUE DATA", DATA the whole data in hex.

// Empty when the line does not have the form (then it is other text).
std::optional<Expected<StatusCodeRecord>> ParseHexLine(std::string_view line) {
  const std::vector<std::string_view> fields = SplitFields(line);
  if (fields.size() < 2) return std::nullopt;
  const auto type = support::ParseHex32(fields[0]);
  const auto value = support::ParseHex32(fields[1]);
  if (!type || !value) return std::nullopt;
  StatusCodeRecord record;
  record.type = *type;
  record.value = *value;
  auto data = DataBytes(fields, 2);
  if (!data) return Expected<StatusCodeRecord>(Fail(data.error()));
  record.data = std::move(*data);
  return Expected<StatusCodeRecord>(std::move(record));
}

// ---- JSON: an element of "status_codes", or one object a line. "type" and
// "value" as hex strings, "instance" as a number, "caller_id" and
// "data_type" as GUID strings or null, "size" and "data" (hex) for the
// extended data, which is rebuilt with the 20-byte header in front; "text"
// when it was rendered live. Data that header cannot stand for (a HeaderSize
// other than 20, too few bytes for a header) travels whole as "raw_data";
// "unreadable": true says the caller id or the data the code named could not
// be read when it was reported.

// The status-code data that data_type, size and data stand for.
std::vector<uint8_t> WithStandardHeader(const support::Guid &dataType, uint64_t size,
                                        std::span<const uint8_t> extended) {
  std::vector<uint8_t> data;
  support::AppendLe(data, support::StatusCodeDataHeaderSize, 2);
  support::AppendLe(data, size, 2);
  data.insert(data.end(), dataType.begin(), dataType.end());
  data.insert(data.end(), extended.begin(), extended.end());
  return data;
}

// Errors of one field, named by its path in the document.
class Fields {
 public:
  Fields(const json &object, std::string path) : object_(object), path_(std::move(path)) {}

  support::Error Fail(std::string_view field, std::string_view problem) const {
    return support::Fail(path_ + "." + std::string(field) + ": " + std::string(problem));
  }

  // Null when the field is absent.
  const json *Find(std::string_view field) const {
    auto it = object_.find(field);
    return it == object_.end() ? nullptr : &*it;
  }

  support::Expected<uint32_t> Hex32(std::string_view field) const {
    const json *item = Find(field);
    if (item == nullptr) {
      return Fail(field, "missing");
    }
    auto value = item->is_string() ? support::ParseHex32(item->get_ref<const std::string &>()) : std::nullopt;
    if (!value) {
      return Fail(field, "not a 32-bit hex string");
    }
    return *value;
  }

  support::Expected<uint64_t> Unsigned(std::string_view field, uint64_t maximum) const {
    const json *item = Find(field);
    if (item == nullptr) {
      return Fail(field, "missing");
    }
    if (!item->is_number_unsigned() || item->get<uint64_t>() > maximum) {
      return Fail(field, "not a number from 0 to " + std::to_string(maximum));
    }
    return item->get<uint64_t>();
  }

  // Empty for null or an absent field.
  support::Expected<std::optional<support::Guid>> OptionalGuid(std::string_view field) const {
    const json *item = Find(field);
    if (item == nullptr || item->is_null()) {
      return std::optional<support::Guid>();
    }
    auto guid = item->is_string() ? support::ParseGuid(item->get_ref<const std::string &>()) : std::nullopt;
    if (!guid) {
      return Fail(field, "not a GUID");
    }
    return std::optional<support::Guid>(*guid);
  }

  support::Expected<std::vector<uint8_t>> HexBytes(std::string_view field) const {
    const json *item = Find(field);
    if (item == nullptr) {
      return Fail(field, "missing");
    }
    if (!item->is_string()) {
      return Fail(field, "not hex");
    }
    auto bytes = support::ParseHexBytes(item->get_ref<const std::string &>());
    if (!bytes) {
      return Fail(field, "not hex");
    }
    return std::move(*bytes);
  }

 private:
  const json &object_;
  std::string path_;
};


Expected<CapturedRecord> ParseElement(const json &element, const std::string &path) {
  if (!element.is_object()) {
    return Fail(path + ": not an object");
  }
  Fields fields(element, path.empty() ? "record" : path);
  CapturedRecord captured;
  StatusCodeRecord &code = captured.record;
  SUPPORT_TRY_ASSIGN(code.type, fields.Hex32("type"));
  SUPPORT_TRY_ASSIGN(code.value, fields.Hex32("value"));
  SUPPORT_TRY_ASSIGN(code.instance, fields.Unsigned("instance", UINT32_MAX));
  SUPPORT_TRY_ASSIGN(code.callerId, fields.OptionalGuid("caller_id"));
  SUPPORT_TRY_ASSIGN(const auto dataType, fields.OptionalGuid("data_type"));
  if (const json *text = fields.Find("text"); text != nullptr && text->is_string()) {
    captured.text = text->get<std::string>();
  }
  if (const json *unreadable = fields.Find("unreadable"); unreadable != nullptr) {
    if (!unreadable->is_boolean()) {
      return fields.Fail("unreadable", "not true or false");
    }
    code.unreadable = unreadable->get<bool>();
  }
  if (fields.Find("raw_data") != nullptr) {
    SUPPORT_TRY_ASSIGN(code.data, fields.HexBytes("raw_data"));
    return captured;
  }
  if (!dataType) {
    return captured;  // no data
  }
  SUPPORT_TRY_ASSIGN(const uint64_t size, fields.Unsigned("size", UINT16_MAX));
  SUPPORT_TRY_ASSIGN(const std::vector<uint8_t> bytes, fields.HexBytes("data"));
  // Size is kept as captured, even where it disagrees with the bytes, so
  // that the decoder sees what the listener saw.
  code.data = WithStandardHeader(*dataType, size, bytes);
  return captured;
}

// The parser's own line: "[json.exception.parse_error.101] parse error at
// line 3, column 5: ...", without the bracketed id.
std::string JsonError(const json::exception &error) {
  std::string_view message = error.what();
  size_t idEnd = message.find("] ");
  return "JSON: " + std::string(idEnd == std::string_view::npos ? message : message.substr(idEnd + 2));
}

std::string_view Trimmed(std::string_view line) {
  const size_t first = line.find_first_not_of(Blanks);
  if (first == std::string_view::npos) return {};
  return line.substr(first, line.find_last_not_of(Blanks) - first + 1);
}

CaptureLine Malformed(size_t number, std::string what) {
  CaptureLine line;
  line.kind = CaptureLine::Kind::Malformed;
  line.number = number;
  line.text = std::move(what);
  return line;
}

CaptureLine RecordLine(size_t number, CapturedRecord record, std::string prefix = {}) {
  CaptureLine line;
  line.kind = CaptureLine::Kind::Record;
  line.number = number;
  line.text = std::move(prefix);
  line.record = std::move(record);
  return line;
}

// Every element of a "status_codes" array, each a record or malformed.
void EmitDocument(const json &root, size_t number, const CaptureReader::Sink &sink) {
  auto codes = root.find("status_codes");
  if (codes == root.end() || !codes->is_array()) {
    sink(Malformed(number, codes == root.end() ? "status_codes: missing" : "status_codes: not an array"));
    return;
  }
  for (size_t i = 0; i < codes->size(); ++i) {
    auto record = ParseElement((*codes)[i], "status_codes[" + std::to_string(i) + "]");
    sink(record ? RecordLine(number, std::move(*record)) : Malformed(number, record.error()));
  }
}

}  // namespace

void CaptureReader::Feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, end);
    if (!overlong_) {
      const size_t limit = inDocument_ ? MaxCaptureDocumentBytes : MaxCaptureLineBytes;
      const size_t held = inDocument_ ? document_.size() : line_.size();
      if (held + piece.size() > limit) {
        overlong_ = true;
        if (inDocument_) {
          sink_(Malformed(documentLine_, "JSON document longer than " + std::to_string(limit) + " bytes, skipped"));
          document_.clear();
        } else {
          sink_(Malformed(lineNumber_ + 1, "line longer than " + std::to_string(limit) + " bytes, skipped"));
          line_.clear();
        }
      } else {
        (inDocument_ ? document_ : line_).append(piece);
      }
    }
    if (end == std::string_view::npos) return;
    bytes.remove_prefix(end + 1);
    if (inDocument_) {
      if (!overlong_) document_ += '\n';
      continue;
    }
    ++lineNumber_;
    if (!overlong_) Line(line_);
    overlong_ = false;
    line_.clear();
  }
}

void CaptureReader::Finish() {
  if (!inDocument_ && !line_.empty() && !overlong_) {
    ++lineNumber_;
    Line(line_);
  }
  line_.clear();
  if (inDocument_ && !overlong_) {
    try {
      EmitDocument(json::parse(document_), documentLine_, sink_);
    } catch (const json::exception &error) {
      sink_(Malformed(documentLine_, JsonError(error)));
    }
  }
  inDocument_ = false;
  document_.clear();
}

void CaptureReader::Line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::string_view text = Trimmed(line);
  const bool first = !sawText_ && !text.empty();
  sawText_ = sawText_ || !text.empty();

  if (const size_t marker = line.find(ConsoleMarker); marker != std::string_view::npos) {
    auto record = ParseConsoleRecord(line.substr(marker + ConsoleMarker.size()));
    sink_(record ? RecordLine(lineNumber_, CapturedRecord{std::move(*record), std::nullopt},
                              std::string(line.substr(0, marker)))
                 : Malformed(lineNumber_, record.error()));
    return;
  }
  if (!text.empty() && text.front() == '{') {
    const json object = json::parse(text, nullptr, false);
    if (object.is_object() && object.contains("status_codes")) {
      EmitDocument(object, lineNumber_, sink_);
      return;
    }
    if (object.is_object() && object.contains("type")) {
      auto record = ParseElement(object, "");
      sink_(record ? RecordLine(lineNumber_, std::move(*record)) : Malformed(lineNumber_, record.error()));
      return;
    }
    if (object.is_discarded() && first) {
      // A document that goes on over the lines to come.
      inDocument_ = true;
      documentLine_ = lineNumber_;
      document_.assign(line);
      document_ += '\n';
      return;
    }
  }
  if (!text.empty() && text.front() != '#') {
    if (auto record = ParseHexLine(text)) {
      sink_(*record ? RecordLine(lineNumber_, CapturedRecord{std::move(**record), std::nullopt})
                    : Malformed(lineNumber_, record->error()));
      return;
    }
  }
  CaptureLine other;
  other.number = lineNumber_;
  other.text = std::string(line);
  sink_(std::move(other));
}

std::vector<CaptureLine> ReadCapture(std::string_view text) {
  std::vector<CaptureLine> lines;
  CaptureReader reader([&](CaptureLine line) { lines.push_back(std::move(line)); });
  reader.Feed(text);
  reader.Finish();
  return lines;
}

std::string ConsoleLine(const StatusCodeRecord &record) {
  std::string line(ConsoleMarker);
  for (uint32_t number : {record.type, record.value, record.instance}) line += " " + support::Hex32(number).substr(2);
  line += " " + (record.callerId ? support::FormatGuid(*record.callerId) : std::string("-"));
  line += " " + (record.data.empty() ? std::string("-") : support::HexBytes(record.data));
  return line;
}

std::string RecordJson(const StatusCodeRecord &record, std::string_view text) {
  const auto extended = SplitStatusCodeData(record.data);
  const auto guidOrNull = [](const std::optional<support::Guid> &guid) {
    return guid ? json(support::FormatGuid(*guid)) : json(nullptr);
  };
  // The extended data as the header bounds it (what the JSON reader rebuilds
  // the header in front of); all of it when the header is not sound.
  const std::vector<uint8_t> bytes =
      extended ? std::vector<uint8_t>(record.data.begin() + std::min<size_t>(*support::ReadLe16(record.data, 0), record.data.size()),
                                      record.data.end())
               : std::vector<uint8_t>{};
  json object = {{"type", support::Hex32(record.type)},
                 {"value", support::Hex32(record.value)},
                 {"instance", record.instance},
                 {"caller_id", guidOrNull(record.callerId)},
                 {"data_type", guidOrNull(extended ? std::optional(extended->type) : std::nullopt)},
                 {"size", extended ? extended->size : 0},
                 {"data", support::HexBytes(bytes)},
                 {"text", support::Printable(text)}};
  const std::vector<uint8_t> standIn = extended ? WithStandardHeader(extended->type, extended->size, bytes)
                                                : std::vector<uint8_t>{};
  if (standIn != record.data) object["raw_data"] = support::HexBytes(record.data);
  if (record.unreadable) object["unreadable"] = true;
  return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace decoder
