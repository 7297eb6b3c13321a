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

// "ASSERT <file>(<line>): <expression>". A field cut short by the end of the
// record is rendered as far as it goes and marked "<truncated>".
std::string RenderAssertion(std::span<const uint8_t> extended) {
  auto line = support::ReadLe32(extended, AssertLineOffset);
  RecordString file = StringAt(extended, AssertFileNameOffset);
  std::string expression = TruncatedMark;
  if (file.terminated) {
    expression = Marked(StringAt(extended, file.next));
  }
  return "ASSERT " + Marked(file) + "(" + (line ? std::to_string(*line) : TruncatedMark) + "): " + expression;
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

std::string Decode(const StatusCodeRecord &code, GuestView view) {
  auto extended = SplitStatusCodeData(code.data);
  // Record text is the guest's bytes: shown in the one printable rendering.
  if (extended && extended->type == support::StatusCodeDataTypeDebugGuid) {
    return support::Printable(RenderDebugMessage(extended->bytes, view));
  }
  if (extended && extended->type == support::StatusCodeSpecificDataGuid && IsAssertionCode(code.type, code.value)) {
    return support::Printable(RenderAssertion(extended->bytes));
  }
  return RenderOther(code);
}

}  // namespace decoder
