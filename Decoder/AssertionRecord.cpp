/*
 * Recognises an assertion by its type and value, and renders its extended data as one line of
 * text. Neither step reports failure: a field the bytes do not hold in full comes out marked, so a
 * damaged record still yields a line.
 */
#include "Decoder/AssertionRecord.h"

#include <algorithm>

#include "Decoder/LittleEndian.h"

namespace decoder {

namespace {

constexpr const char *TruncatedMark = "<truncated>";
constexpr uint32_t SoftwareClass = 0x03000000;
constexpr uint32_t ClassMask = 0xFF000000;
constexpr uint32_t IllegalSoftwareState = 0x0007;
constexpr uint32_t OperationMask = 0x0000FFFF;

struct RecordString {
  std::string text;
  bool terminated = false;
  size_t next = 0;  // offset just past the NUL
};

// An offset past the end is clamped and gives an empty, unterminated string.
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

}  // namespace

bool IsAssertionCode(uint32_t type, uint32_t value) {
  // Bits 16 to 23 are in neither mask: 0x03040007 matches, 0x03041007 does not.
  return type == AssertCodeType && (value & ClassMask) == SoftwareClass &&
         (value & OperationMask) == IllegalSoftwareState;
}

std::string RenderAssertion(std::span<const uint8_t> extended) {
  auto line = ReadLe32(extended, AssertLineOffset);
  RecordString file = StringAt(extended, AssertFileNameOffset);
  std::string expression = TruncatedMark;
  // Without the name's NUL the start of the expression is unknown.
  if (file.terminated) {
    expression = Marked(StringAt(extended, file.next));
  }
  return "ASSERT " + Marked(file) + "(" + (line ? std::to_string(*line) : TruncatedMark) + "): " + expression;
}

}  // namespace decoder
