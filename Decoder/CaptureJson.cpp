// The JSON forms: a record object's fields, the objects of a document read
// event by event, the scan of a document as its lines arrive, and the writer
// of the one-line record object.
#include "Decoder/CaptureJson.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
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

// ---- A record object: an element of "status_codes", or one object a line.
// "type" and "value" as hex strings, "instance" as a number, "caller_id" and
// "data_type" as GUID strings or null, "size" and "data" (hex) for the
// extended data, which is rebuilt with the 20-byte header in front; "text"
// when it was rendered live. Data that header cannot stand for (a HeaderSize
// other than 20, too few bytes for a header) travels whole as "raw_data";
// "unreadable": true says the caller id or the data the code named could not
// be read when it was reported.

// The fields a record object is read from; any other member (what the
// record's own bytes give again, where a capture held it) is passed over.
constexpr std::array<std::string_view, 11> RecordMembers = {
    "type", "value", "instance", "caller_id", "data_type", "size", "data", "raw_data", "text", "unreadable", "mask"};

bool IsRecordField(std::string_view name) {
  return std::find(RecordMembers.begin(), RecordMembers.end(), name) != RecordMembers.end();
}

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

// A record from the fields of its object (those of RecordMembers).
Expected<CapturedRecord> ParseElement(const json &element, const std::string &path) {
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
  if (const json *mask = fields.Find("mask"); mask != nullptr && !mask->is_null()) {
    SUPPORT_TRY_ASSIGN(captured.mask, fields.Hex32("mask"));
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
std::string JsonError(const std::exception &error) {
  std::string_view message = error.what();
  size_t idEnd = message.find("] ");
  return "JSON: " + std::string(idEnd == std::string_view::npos ? message : message.substr(idEnd + 2));
}

// ---- A JSON object read event by event (nlohmann's SAX interface). Only
// what can make a record is kept: the record fields of the object itself
// and of each element of its "status_codes", which is handed on when it
// closes. Any other value, and whatever a container holds that is not one of
// those objects, is passed over, so that no document can make the reader
// build more than one record's worth of values.
class ObjectReader {
 public:
  using string_t = json::string_t;

  ObjectReader(size_t number, const CaptureReader::Sink &sink) : number_(number), sink_(sink) {}

  bool null() { return Scalar(json(nullptr)); }
  bool boolean(bool value) { return Scalar(json(value)); }
  bool number_integer(json::number_integer_t value) { return Scalar(json(value)); }
  bool number_unsigned(json::number_unsigned_t value) { return Scalar(json(value)); }
  bool number_float(json::number_float_t value, const string_t &) { return Scalar(json(value)); }
  bool string(string_t &value) { return Scalar(json(std::move(value))); }
  bool binary(json::binary_t &) { return Scalar(json(nullptr)); }
  bool start_object(size_t) { return Open(true); }
  bool start_array(size_t) { return Open(false); }
  bool key(string_t &name) {
    if (skipping_ == 0) key_ = std::move(name);
    return true;
  }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool parse_error(size_t, const std::string &, const json::exception &error) {
    error_ = JsonError(error);
    return false;
  }

  JsonObjectRead Result() {
    JsonObjectRead read;
    read.error = error_;
    if (!error_ && !sawCodes_ && object_.contains("type")) Element(object_, "");
    read.recognised = sawCodes_ || sent_;
    return read;
  }

 private:
  // Where a value lands: the object itself, the status_codes array, an
  // element of it.
  enum class Level { Outside, Object, Codes, Element };

  std::string ElementPath() const { return "status_codes[" + std::to_string(index_) + "]"; }

  void Send(CaptureLine line) {
    sent_ = true;
    sink_(std::move(line));
  }
  void Element(const json &fields, const std::string &path) {
    auto record = ParseElement(fields, path);
    Send(record ? RecordLine(number_, std::move(*record)) : MalformedLine(number_, record.error()));
  }

  // A value that is not one of the objects read: for a record field, a
  // stand-in of its type (so that the field reads as wrong), then nothing
  // of what it holds.
  void Member(json &object, json value) {
    if (IsRecordField(key_)) object[key_] = std::move(value);
  }

  bool Scalar(json value) {
    if (skipping_ > 0) return true;
    switch (level_) {
      case Level::Object:
        if (key_ == "status_codes") {
          sawCodes_ = true;
          Send(MalformedLine(number_, "status_codes: not an array"));
        } else {
          Member(object_, std::move(value));
        }
        break;
      case Level::Codes:
        Send(MalformedLine(number_, ElementPath() + ": not an object"));
        ++index_;
        break;
      case Level::Element:
        Member(element_, std::move(value));
        break;
      case Level::Outside:
        break;
    }
    return true;
  }

  bool Open(bool object) {
    if (skipping_ > 0) {
      ++skipping_;
      return true;
    }
    if (level_ == Level::Outside && object) {
      level_ = Level::Object;
    } else if (level_ == Level::Object && key_ == "status_codes" && !object) {
      sawCodes_ = true;
      level_ = Level::Codes;
    } else if (level_ == Level::Codes && object) {
      level_ = Level::Element;
      element_ = json::object();
    } else {
      if (level_ == Level::Codes || (level_ == Level::Object && key_ == "status_codes")) {
        Scalar(json(nullptr));  // reported as the wrong kind of value
      } else if (level_ != Level::Outside) {
        Member(level_ == Level::Object ? object_ : element_, object ? json::object() : json::array());
      }
      skipping_ = 1;
    }
    return true;
  }

  bool Close() {
    if (skipping_ > 0) {
      --skipping_;
      return true;
    }
    switch (level_) {
      case Level::Element:
        Element(element_, ElementPath());
        element_ = json();
        ++index_;
        level_ = Level::Codes;
        break;
      case Level::Codes:
        level_ = Level::Object;
        break;
      default:
        level_ = Level::Outside;
        break;
    }
    return true;
  }

  size_t number_;
  const CaptureReader::Sink &sink_;
  Level level_ = Level::Outside;
  size_t skipping_ = 0;  // depth inside a value being passed over
  std::string key_;
  json object_ = json::object();  // the record fields of the object itself
  json element_;                  // those of the element being read
  size_t index_ = 0;              // of the element in status_codes
  bool sawCodes_ = false;
  bool sent_ = false;
  std::optional<std::string> error_;
};

}  // namespace

CaptureLine MalformedLine(size_t number, std::string what) {
  CaptureLine line;
  line.kind = CaptureLine::Kind::Malformed;
  line.number = number;
  line.text = std::move(what);
  return line;
}

CaptureLine RecordLine(size_t number, CapturedRecord record, std::string prefix) {
  CaptureLine line;
  line.kind = CaptureLine::Kind::Record;
  line.number = number;
  line.text = std::move(prefix);
  line.record = std::move(record);
  return line;
}

JsonObjectRead ReadJsonObject(std::string_view text, size_t number, const CaptureReader::Sink &sink) {
  ObjectReader reader(number, sink);
  json::sax_parse(text, &reader);
  return reader.Result();
}

bool IsJson(std::string_view text) { return json::accept(text); }

// ---- The scan.

void JsonObjectScan::Feed(std::string_view text) {
  for (char c : text) {
    if (notJson_) return;
    if (inString_) {
      if (hexDigitsLeft_ > 0) {
        notJson_ = !std::isxdigit(static_cast<unsigned char>(c));
        --hexDigitsLeft_;
      } else if (escape_) {
        escape_ = false;
        if (c == 'u') {
          hexDigitsLeft_ = 4;
        } else {
          notJson_ = std::string_view("\"\\/bfnrt").find(c) == std::string_view::npos;
        }
      } else if (c == '\\') {
        escape_ = true;
      } else if (c == '"') {
        inString_ = false;
        expect_ = stringIsKey_ ? Expect::Colon : Expect::CommaOrEnd;
      } else {
        notJson_ = static_cast<unsigned char>(c) < 0x20;  // a line end among them
      }
      continue;
    }
    if (!literalLeft_.empty()) {
      notJson_ = c != literalLeft_.front();
      literalLeft_.remove_prefix(1);
      continue;
    }
    if (inNumber_) {
      if (std::string_view("0123456789+-.eE").find(c) != std::string_view::npos) continue;
      inNumber_ = false;
    }
    Structural(c);
  }
}

JsonObjectScan::State JsonObjectScan::state() const {
  if (notJson_) return State::NotJson;
  return expect_ == Expect::Nothing ? State::Closed : State::Open;
}

void JsonObjectScan::Structural(char c) {
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return;
  switch (expect_) {
    case Expect::Object:
      if (c == '{') {
        inObject_.push_back(true);
        expect_ = Expect::KeyOrEnd;
      } else {
        notJson_ = true;
      }
      return;
    case Expect::KeyOrEnd:
    case Expect::Key:
      if (c == '"') {
        inString_ = stringIsKey_ = true;
      } else if (c == '}' && expect_ == Expect::KeyOrEnd) {
        Closed();
      } else {
        notJson_ = true;
      }
      return;
    case Expect::Colon:
      notJson_ = c != ':';
      expect_ = Expect::Value;
      return;
    case Expect::ValueOrEnd:
      if (c == ']') return Closed();
      return Value(c);
    case Expect::Value:
      return Value(c);
    case Expect::CommaOrEnd:
      if (c == ',') {
        expect_ = inObject_.back() ? Expect::Key : Expect::Value;
      } else if (c == (inObject_.back() ? '}' : ']')) {
        Closed();
      } else {
        notJson_ = true;
      }
      return;
    case Expect::Nothing:
      notJson_ = true;
      return;
  }
}

void JsonObjectScan::Value(char c) {
  expect_ = Expect::CommaOrEnd;
  if (c == '{' || c == '[') {
    inObject_.push_back(c == '{');
    expect_ = c == '{' ? Expect::KeyOrEnd : Expect::ValueOrEnd;
  } else if (c == '"') {
    inString_ = true;
    stringIsKey_ = false;
  } else if (c == '-' || (c >= '0' && c <= '9')) {
    inNumber_ = true;
  } else if (c == 't') {
    literalLeft_ = "rue";
  } else if (c == 'f') {
    literalLeft_ = "alse";
  } else if (c == 'n') {
    literalLeft_ = "ull";
  } else {
    notJson_ = true;
  }
}

void JsonObjectScan::Closed() {
  inObject_.pop_back();
  expect_ = inObject_.empty() ? Expect::Nothing : Expect::CommaOrEnd;
}

// ---- The writer.

std::string RecordJson(const StatusCodeRecord &record, std::string_view text, const RecordContext &context) {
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

  const RecordFields fields = ReadRecordFields(record);
  const auto hexOrNull = [](const std::optional<uint32_t> &number) {
    return number ? json(support::Hex32(*number)) : json(nullptr);
  };
  object["kind"] = KindName(fields.kind);
  if (fields.kind == RecordKind::DebugMessage) {
    object["level"] = hexOrNull(fields.level);
    object["mask"] = hexOrNull(context.mask);
    object["format"] = support::Printable(fields.format);
  }
  if (fields.kind == RecordKind::Assertion) {
    object["file"] = support::Printable(fields.file);
    object["line"] = fields.line ? json(*fields.line) : json(nullptr);
    object["expression"] = fields.expression ? json(support::Printable(*fields.expression)) : json(nullptr);
  }
  if (fields.kind != RecordKind::Other) object["truncated"] = fields.truncated;
  if (const auto &place = context.capture) {
    object["source"] = support::Printable(place->source);
    object["source_line"] = place->line;
    object["prefix"] = support::Printable(place->prefix);
  }
  return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace decoder
