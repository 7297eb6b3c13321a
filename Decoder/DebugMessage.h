// The debug message record formatted from its own format string and packed
// arguments, in the firmware print dialect: conversions read by the rules
// the sender packed its arguments by, field flags, width and precision.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Decoder/Decode.h"

namespace decoder {

// "DEBUG(0x%08X): <message>", from the extended data. The message is the
// record's raw text; Decode makes it printable.
std::string RenderDebugMessage(std::span<const uint8_t> extended, const GuestView &view);

// One value of a packed argument list as the format reads it.
struct PackedValue {
  std::string conversion;  // as the format writes it, e.g. "%-5a" or "%lx"; "*" for a width or precision
  char character = '*';    // the conversion character, '*' for a width or precision
  size_t size = 0;         // 4 or 8 bytes
  uint64_t value = 0;
  std::string text;  // as the conversion renders it, the guest's text raw
};

// The values of packed that format takes, in order, by the rules the sender
// packed them by; the walk stops where the format ends or a value is missing.
std::vector<PackedValue> ReadPackedValues(std::string_view format, std::span<const uint8_t> packed,
                                          const GuestView &view);

}  // namespace decoder
