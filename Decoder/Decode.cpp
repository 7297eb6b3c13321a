// Which record a status code carries, the assertion record, and the codes
// that are neither record kind.
#include "Decoder/Decode.h"

#include <algorithm>

#include "Decoder/DebugMessage.h"
#include "Support/HexText.h"
#include "Support/LittleEndian.h"
#include "Support/Text.h"

namespace decoder {

namespace {

constexpr const char *TruncatedMark = "<truncated>";
// The caller id or the data a code named could not be read when it was reported.
constexpr const char *UnreadableRecordMark = "<unreadable caller id or data>";
constexpr uint32_t SoftwareClass = 0x03000000;
constexpr uint32_t ClassMask = 0xFF000000;
constexpr uint32_t IllegalSoftwareState = 0x0007;
constexpr uint32_t OperationMask = 0x0000FFFF;

struct RecordString {
  std::string text;
  bool terminated = false;
  size_t next = 0;  // offset just past the NUL
};

RecordString StringAt(std::span<const uint8_t> bytes, size_t offset) {
  RecordString string;
  auto rest = bytes.subspan(std::min(offset, bytes.size()));
  auto nul = std::find(rest.begin(), rest.end(), 0);
  string.text.assign(rest.begin(), nul);
  string.terminated = nul != rest.end();
  string.next = offset + string.text.size() + 1;
  return string;
}

std::string Marked(const RecordString &string) { return string.text + (string.terminated ? "" : TruncatedMark); }

// The assertion record's fields as far as the record holds them: no
// expression when the file name runs to the record's end.
struct AssertionParts {
  std::optional<uint32_t> line;
  RecordString file;
  std::optional<RecordString> expression;
};

AssertionParts ReadAssertion(std::span<const uint8_t> extended) {
  AssertionParts parts{support::ReadLe32(extended, AssertLineOffset), StringAt(extended, AssertFileNameOffset), {}};
  if (parts.file.terminated) parts.expression = StringAt(extended, parts.file.next);
  return parts;
}

// "ASSERT <file>(<line>): <expression>". A field cut short by the end of the
// record is rendered as far as it goes and marked "<truncated>".
std::string RenderAssertion(std::span<const uint8_t> extended) {
  const AssertionParts parts = ReadAssertion(extended);
  return "ASSERT " + Marked(parts.file) + "(" + (parts.line ? std::to_string(*parts.line) : TruncatedMark) +
         "): " + (parts.expression ? Marked(*parts.expression) : TruncatedMark);
}

std::string RenderOther(const StatusCodeRecord &code) {
  using support::HexCase;
  return "STATUS type=" + support::Hex32(code.type, HexCase::Upper) + " value=" + support::Hex32(code.value, HexCase::Upper) +
         " instance=" + std::to_string(code.instance) +
         " data=" + (code.data.empty() ? std::string("none") : support::HexBytes(code.data)) +
         (code.unreadable ? " " + std::string(UnreadableRecordMark) : std::string());
}

}  // namespace

std::optional<ExtendedData> SplitStatusCodeData(std::span<const uint8_t> data) {
  if (data.size() < support::StatusCodeDataHeaderSize) {
    return std::nullopt;
  }
  size_t headerSize = *support::ReadLe16(data, 0);
  if (headerSize < support::StatusCodeDataHeaderSize) {
    return std::nullopt;
  }
  ExtendedData extended;
  extended.size = *support::ReadLe16(data, 2);
  extended.type = *support::GuidAt(data, 4);
  size_t start = std::min(headerSize, data.size());
  extended.bytes = data.subspan(start, std::min<size_t>(extended.size, data.size() - start));
  return extended;
}

bool IsAssertionCode(uint32_t type, uint32_t value) {
  return type == AssertCodeType && (value & ClassMask) == SoftwareClass &&
         (value & OperationMask) == IllegalSoftwareState;
}

RecordKind KindOf(const StatusCodeRecord &code) {
  const auto extended = SplitStatusCodeData(code.data);
  if (extended && extended->type == support::StatusCodeDataTypeDebugGuid) return RecordKind::DebugMessage;
  if (extended && extended->type == support::StatusCodeSpecificDataGuid && IsAssertionCode(code.type, code.value)) {
    return RecordKind::Assertion;
  }
  return RecordKind::Other;
}

std::string_view KindName(RecordKind kind) {
  switch (kind) {
    case RecordKind::DebugMessage: return "debug_message";
    case RecordKind::Assertion: return "assertion";
    case RecordKind::Other: return "other";
  }
  return "other";
}

RecordFields ReadRecordFields(const StatusCodeRecord &code) {
  RecordFields fields;
  fields.kind = KindOf(code);
  if (fields.kind == RecordKind::Other) return fields;
  const std::span<const uint8_t> bytes = SplitStatusCodeData(code.data)->bytes;
  if (fields.kind == RecordKind::DebugMessage) {
    fields.level = support::ReadLe32(bytes, DebugLevelOffset);
    const RecordString format = StringAt(bytes, DebugFormatOffset);
    fields.format = format.text;
    fields.truncated = !fields.level || !format.terminated;
    return fields;
  }
  const AssertionParts parts = ReadAssertion(bytes);
  fields.line = parts.line;
  fields.file = parts.file.text;
  if (parts.expression) fields.expression = parts.expression->text;
  fields.truncated = !parts.line || !parts.expression || !parts.expression->terminated;
  return fields;
}

std::string Decode(const StatusCodeRecord &code, GuestView view) {
  // Record text is the guest's bytes: shown in the one printable rendering.
  switch (KindOf(code)) {
    case RecordKind::DebugMessage:
      return support::Printable(RenderDebugMessage(SplitStatusCodeData(code.data)->bytes, view));
    case RecordKind::Assertion: return support::Printable(RenderAssertion(SplitStatusCodeData(code.data)->bytes));
    case RecordKind::Other: break;
  }
  return RenderOther(code);
}

}  // namespace decoder
