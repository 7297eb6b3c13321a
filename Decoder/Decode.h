// Renders status codes as a status-code listener later in boot would: the
// module's assertion and debug-message records as text, any other code as
// its numbers and data in hex. It works from the record bytes alone, so it
// serves captures as well as live runs, and it never fails: a fault in a
// record is marked in the text (see Decoder/README.md for the marks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Support/Guid.h"
#include "Support/GuestMemory.h"
#include "Support/StatusCodeRecord.h"

namespace decoder {

using support::Guid;
using support::StatusCodeRecord;

// Where the pointer arguments of a debug message (%a, %s, %S, %g, %t) can
// be followed.
struct GuestView {
  enum class Extent {
    Whole,  // the guest's memory as it was at the report (a live run): an address it cannot read is a bad pointer
    Part,   // a part of the guest (an image file): other addresses are shown as they are
  };
  // None: every pointer is shown as its address.
  const support::GuestMemory *memory = nullptr;
  Extent extent = Extent::Whole;
};

// One line of text for the code (a debug message keeps its own line breaks),
// guest text in the printable rendering of Support/Text.h. Never reads past
// the data.
std::string Decode(const StatusCodeRecord &code, GuestView view = {});
inline std::string Decode(const StatusCodeRecord &code, const support::GuestMemory *memory) {
  return Decode(code, GuestView{memory, GuestView::Extent::Whole});
}

// EFI_STATUS_CODE_DATA and the extended data behind it.
struct ExtendedData {
  Guid type{};
  uint16_t size = 0;  // Size as the header gives it
  // data[HeaderSize .. HeaderSize + Size), cut to the bytes present: a
  // record is never read past its Size nor past the data.
  std::span<const uint8_t> bytes;
};

// Empty when the data is too short for the header or its HeaderSize is
// smaller than the header itself.
std::optional<ExtendedData> SplitStatusCodeData(std::span<const uint8_t> data);

// The assertion record: an unrecovered error code of the software class
// whose operation is EFI_SW_EC_ILLEGAL_SOFTWARE_STATE, with the extended
// data EFI_STATUS_CODE_SPECIFIC_DATA_GUID. The 20 bytes in front of the line
// and the FileNameSize and FileName fields are not written by the sender, so
// the name is found by its NUL alone.
inline constexpr uint32_t AssertCodeType = 0x90000002;  // EFI_ERROR_CODE | EFI_ERROR_UNRECOVERED
inline constexpr size_t AssertLineOffset = 20;          // UINT32 LineNumber
inline constexpr size_t AssertFileNameOffset = 32;      // ASCII, NUL-terminated, then the expression
bool IsAssertionCode(uint32_t type, uint32_t value);

// The debug message record (EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID), known by
// its data type alone.
inline constexpr size_t DebugLevelOffset = 0;      // UINT32 ErrorLevel
inline constexpr size_t DebugArgumentsOffset = 4;  // packed argument list
inline constexpr size_t DebugArgumentsSize = 96;
inline constexpr size_t DebugFormatOffset = 100;  // ASCII format, NUL-terminated
static_assert(DebugArgumentsOffset + DebugArgumentsSize == DebugFormatOffset);

// The record a status code carries: a debug message (by its data type), an
// assertion (by its type, value and data type), or any other code.
enum class RecordKind { DebugMessage, Assertion, Other };
RecordKind KindOf(const StatusCodeRecord &code);
// "debug_message", "assertion" or "other", as JSON names the kind.
std::string_view KindName(RecordKind kind);

// What the record's layout holds, the guest's text raw, each string as far
// as the record holds it.
struct RecordFields {
  RecordKind kind = RecordKind::Other;
  // Debug message: ErrorLevel and the format string.
  std::optional<uint32_t> level;
  std::string format;
  // Assertion: LineNumber, the file name and the expression (none when the
  // file name runs to the end of the record).
  std::optional<uint32_t> line;
  std::string file;
  std::optional<std::string> expression;
  // A number or a string of the record is cut short by its end (Decode marks
  // it in the text).
  bool truncated = false;
};
RecordFields ReadRecordFields(const StatusCodeRecord &code);

// Bytes of variable arguments a sender packs for format, walked by the rules
// the decoder reads them by: values are taken in turn until the format ends
// or the next one would not fit in the DebugArgumentsSize-byte list (where
// the sender stops).
size_t PackedArgumentBytes(std::string_view format);

}  // namespace decoder
