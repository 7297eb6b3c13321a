// The debug message record formatted from its own format string and packed
// arguments, in the firmware print dialect: conversions read by the rules
// the sender packed its arguments by, field flags, width and precision.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "Decoder/Decode.h"

namespace decoder {

// "DEBUG(0x%08X): <message>", from the extended data. The message is the
// record's raw text; Decode makes it printable.
std::string RenderDebugMessage(std::span<const uint8_t> extended, const GuestView &view);

}  // namespace decoder
