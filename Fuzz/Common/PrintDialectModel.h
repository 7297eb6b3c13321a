// The text a listener prints for a debug message record, predicted from the
// record's layout (EFI_DEBUG_INFO: the level, 96 bytes of packed arguments,
// the format and its NUL) and the print dialect alone. It shares no code
// with the decoder: the argument walk follows the sender's packing rules
// (flags ' ' '+' '-' '.' digits, 'l' 'L', '*' taking 4 bytes at once; d x X p
// taking 8 bytes under 'l', else 4; s S a g t c r taking 4; any other
// character none), and numbers are printed with the C library's printf.
// Pointer arguments are predicted as a capture shows them, with no guest
// memory to follow them in.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace fuzzing {

struct PredictedMessage {
  std::string text;            // "DEBUG(0x...): ...", as the record's raw bytes
  bool followsPointer = false;  // a %a %s %S %g %t took a pointer: memory would change the text
};

// The message of a debug record's extended data (the bytes after the
// 20-byte status-code data header, as far as its Size says).
PredictedMessage PredictDebugMessage(std::span<const uint8_t> record);

// The debug record a status code's data carries: its extended data when the
// data header (HeaderSize of 20 or more, Size, the data type GUID) names the
// debug data type; empty for any other data.
std::optional<std::vector<uint8_t>> DebugRecordOf(std::span<const uint8_t> data);

}  // namespace fuzzing
