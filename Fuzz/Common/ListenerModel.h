// The text a status-code listener prints for the module's two records,
// predicted from their layouts and the print dialect alone; it shares no
// code with the decoder.
//  - A debug message (EFI_DEBUG_INFO: the level, 96 bytes of packed
//    arguments, the format and its NUL): the argument walk follows the
//    sender's packing rules (flags ' ' '+' '-' '.' digits, 'l' 'L', '*'
//    taking 4 bytes at once; d x X p taking 8 bytes under 'l', else 4;
//    s S a g t c r taking 4; any other character none), and numbers are
//    printed with the C library's printf. Pointer arguments are followed in
//    the guest's memory when it is given, and shown as a capture shows them
//    when it is not.
//  - An assertion (the module's unrecovered error with its line number at
//    offset 20 and the file name and expression from offset 32).
#pragma once

#include <optional>
#include <string>

#include "Support/GuestMemory.h"
#include "Support/StatusCodeRecord.h"

namespace fuzzing {

// The text of code, in the printable rendering as decoded text is, when its
// data is a debug message or it is the module's assertion; empty for any
// other code, whose text the model does not say. Memory, when given, is the
// guest's as it was at the report.
std::optional<std::string> PredictListenerText(const support::StatusCodeRecord &code,
                                               const support::GuestMemory *memory = nullptr);

}  // namespace fuzzing
