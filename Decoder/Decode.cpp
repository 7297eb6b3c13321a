#include <cstdio>

#include "Decoder/AssertionRecord.h"
#include "Decoder/DataHeader.h"
#include "Decoder/DebugRecord.h"
#include "Decoder/Hex.h"
#include "Decoder/StatusCodeDecoder.h"
#include "Support/Text.h"

namespace decoder {

namespace {

std::string RenderOther(const StatusCode &code) {
  char numbers[80];
  std::snprintf(numbers, sizeof(numbers), "STATUS type=0x%08X value=0x%08X instance=%u data=", code.type, code.value,
                code.instance);
  return numbers + (code.data.empty() ? std::string("none") : BytesToHex(code.data));
}

}  // namespace

std::string Decode(const StatusCode &code, const support::GuestMemory *memory) {
  auto extended = SplitStatusCodeData(code.data);
  // Record text is the guest's bytes: shown in the one printable rendering.
  if (extended && extended->type == DebugDataTypeGuid) {
    return support::Printable(RenderDebugMessage(extended->bytes, memory));
  }
  if (extended && extended->type == SpecificDataTypeGuid && IsAssertionCode(code.type, code.value)) {
    return support::Printable(RenderAssertion(extended->bytes));
  }
  return RenderOther(code);
}

}  // namespace decoder
