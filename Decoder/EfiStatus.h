// EFI_STATUS values by name, for rendering %r and for command lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace decoder {

// "EFI_SUCCESS", "EFI_NOT_FOUND", "EFI_WARN_BUFFER_TOO_SMALL", ...; a value
// without a name as "0x%08X".
std::string EfiStatusName(uint32_t status);

// A name as EfiStatusName gives it, or 1 to 8 hex digits (0x prefix optional).
std::optional<uint32_t> ParseEfiStatus(std::string_view text);

}  // namespace decoder
