// The JSON capture: only the "status_codes" array matters. Each element has
// "type" and "value" as hex strings, "instance" as a number, "caller_id" and
// "data_type" as GUID strings or null, and "size" and "data" (hex) for the
// extended data; "data" is rebuilt with the 20-byte header in front.
#include <nlohmann/json.hpp>

#include "Decoder/CaptureForms.h"
#include "Decoder/DataHeader.h"
#include "Decoder/Hex.h"

namespace decoder {

namespace {

using nlohmann::json;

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
    auto value = item->is_string() ? ParseHex32(item->get_ref<const std::string &>()) : std::nullopt;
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
  support::Expected<std::optional<Guid>> OptionalGuid(std::string_view field) const {
    const json *item = Find(field);
    if (item == nullptr || item->is_null()) {
      return std::optional<Guid>();
    }
    auto guid = item->is_string() ? ParseGuid(item->get_ref<const std::string &>()) : std::nullopt;
    if (!guid) {
      return Fail(field, "not a GUID");
    }
    return std::optional<Guid>(*guid);
  }

  support::Expected<std::vector<uint8_t>> HexBytes(std::string_view field) const {
    const json *item = Find(field);
    if (item == nullptr) {
      return Fail(field, "missing");
    }
    if (!item->is_string()) {
      return Fail(field, "not hex");
    }
    auto bytes = HexToBytes(item->get_ref<const std::string &>());
    if (!bytes) {
      return Fail(field, "not hex");
    }
    return std::move(*bytes);
  }

 private:
  const json &object_;
  std::string path_;
};

support::Expected<StatusCode> ParseElement(const json &element, const std::string &path) {
  if (!element.is_object()) {
    return support::Fail(path + ": not an object");
  }
  Fields fields(element, path);
  auto type = fields.Hex32("type");
  if (!type) return support::Fail(type.error());
  auto value = fields.Hex32("value");
  if (!value) return support::Fail(value.error());
  auto instance = fields.Unsigned("instance", UINT32_MAX);
  if (!instance) return support::Fail(instance.error());
  auto callerId = fields.OptionalGuid("caller_id");
  if (!callerId) return support::Fail(callerId.error());
  auto dataType = fields.OptionalGuid("data_type");
  if (!dataType) return support::Fail(dataType.error());

  StatusCode code;
  code.type = *type;
  code.value = *value;
  code.instance = uint32_t(*instance);
  code.callerId = *callerId;
  if (!*dataType) {
    return code;  // no data
  }
  auto size = fields.Unsigned("size", UINT16_MAX);
  if (!size) return support::Fail(size.error());
  auto bytes = fields.HexBytes("data");
  if (!bytes) return support::Fail(bytes.error());

  // EFI_STATUS_CODE_DATA: HeaderSize, Size, Type. Size is kept as captured,
  // even where it disagrees with the bytes, so that the decoder sees what
  // the listener saw.
  code.data = {uint8_t(DataHeaderSize), 0, uint8_t(*size), uint8_t(*size >> 8)};
  code.data.insert(code.data.end(), (**dataType).begin(), (**dataType).end());
  code.data.insert(code.data.end(), bytes->begin(), bytes->end());
  return code;
}

}  // namespace

support::Expected<std::vector<StatusCode>> ParseJsonCapture(std::string_view text) {
  json root;
  try {
    root = json::parse(text);
  } catch (const json::exception &error) {
    // The parser's own line: "[json.exception.parse_error.101] parse error
    // at line 3, column 5: ...", without the bracketed id.
    std::string_view message = error.what();
    size_t idEnd = message.find("] ");
    return support::Fail("JSON: " + std::string(idEnd == std::string_view::npos ? message : message.substr(idEnd + 2)));
  }
  if (!root.is_object()) {
    return support::Fail("JSON: not an object");
  }
  auto codesField = root.find("status_codes");
  if (codesField == root.end()) {
    return support::Fail("status_codes: missing");
  }
  if (!codesField->is_array()) {
    return support::Fail("status_codes: not an array");
  }
  std::vector<StatusCode> codes;
  for (size_t i = 0; i < codesField->size(); ++i) {
    auto code = ParseElement((*codesField)[i], "status_codes[" + std::to_string(i) + "]");
    if (!code) {
      return support::Fail(code.error());
    }
    codes.push_back(std::move(*code));
  }
  return codes;
}

}  // namespace decoder
