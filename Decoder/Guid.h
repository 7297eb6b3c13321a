// EFI_GUID as the records carry it, and its 8-4-4-4-12 text form.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace decoder {

// The 16 bytes as stored: a UINT32, two UINT16 and 8 single bytes, each of
// the first three fields little-endian.
using Guid = std::array<uint8_t, 16>;

// Lowercase 8-4-4-4-12, e.g. "59d1c24f-50f1-401a-b101-f33e0daed443".
std::string FormatGuid(const Guid &guid);

// The 8-4-4-4-12 form, hex digits of either case; nothing else is accepted.
std::optional<Guid> ParseGuid(std::string_view text);

// Data types of EFI_STATUS_CODE_DATA that the decoder recognises.
// EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID 9a4e9246-d553-11d5-87e2-00062945c3b9
inline constexpr Guid DebugDataTypeGuid = {0x46, 0x92, 0x4e, 0x9a, 0x53, 0xd5, 0xd5, 0x11,
                                           0x87, 0xe2, 0x00, 0x06, 0x29, 0x45, 0xc3, 0xb9};
// EFI_STATUS_CODE_SPECIFIC_DATA_GUID 335984bd-e805-409a-b8f8-d27ece5ff7a6
inline constexpr Guid SpecificDataTypeGuid = {0xbd, 0x84, 0x59, 0x33, 0x05, 0xe8, 0x9a, 0x40,
                                              0xb8, 0xf8, 0xd2, 0x7e, 0xce, 0x5f, 0xf7, 0xa6};

}  // namespace decoder
