// The debug message record (data type EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID),
// formatted from its own format string and packed arguments.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "Support/GuestMemory.h"

namespace decoder {

// Extended-data layout of the record.
inline constexpr size_t DebugLevelOffset = 0;       // UINT32 ErrorLevel
inline constexpr size_t DebugArgumentsOffset = 4;   // packed argument list
inline constexpr size_t DebugArgumentsSize = 96;
inline constexpr size_t DebugFormatOffset = 100;    // ASCII format, NUL-terminated
static_assert(DebugArgumentsOffset + DebugArgumentsSize == DebugFormatOffset);

// "DEBUG(0x%08X): <message>", from the extended data. memory: see Decode.
// The message is the record's raw text; Decode makes it printable.
std::string RenderDebugMessage(std::span<const uint8_t> extended, const support::GuestMemory *memory);

// Bytes of variable arguments a sender packs for format, walked by the same
// rules: values are taken in turn until the format ends or the next one
// would not fit in the DebugArgumentsSize-byte list (where the sender stops).
size_t PackedArgumentBytes(std::string_view format);

}  // namespace decoder
