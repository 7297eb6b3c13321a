// The debug message record (data type EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID),
// formatted from its own format string and packed arguments.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "Support/GuestMemory.h"

namespace decoder {

// Extended-data layout of the record.
inline constexpr size_t DebugLevelOffset = 0;       // UINT32 ErrorLevel
inline constexpr size_t DebugArgumentsOffset = 4;   // packed argument list
inline constexpr size_t DebugArgumentsSize = 96;
inline constexpr size_t DebugFormatOffset = 100;    // ASCII format, NUL-terminated
static_assert(DebugArgumentsOffset + DebugArgumentsSize == DebugFormatOffset);

// "DEBUG(0x%08X): <message>", from the extended data. memory: see Decode.
std::string RenderDebugMessage(std::span<const uint8_t> extended, const support::GuestMemory *memory);

}  // namespace decoder
