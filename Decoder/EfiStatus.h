// EFI_STATUS values by name, for rendering %r and for command lines: the
// codes UEFI defines (Appendix D, Status Codes): success, every error (high
// bit set) and every warning. One table for rendering and for parsing names.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace decoder {

struct EfiStatusEntry {
  uint32_t value;
  std::string_view name;
};

inline constexpr uint32_t EfiErrorBit = 0x80000000;

inline constexpr auto EfiStatusTable = std::to_array<EfiStatusEntry>({
    {0, "EFI_SUCCESS"},
    {EfiErrorBit | 1, "EFI_LOAD_ERROR"},
    {EfiErrorBit | 2, "EFI_INVALID_PARAMETER"},
    {EfiErrorBit | 3, "EFI_UNSUPPORTED"},
    {EfiErrorBit | 4, "EFI_BAD_BUFFER_SIZE"},
    {EfiErrorBit | 5, "EFI_BUFFER_TOO_SMALL"},
    {EfiErrorBit | 6, "EFI_NOT_READY"},
    {EfiErrorBit | 7, "EFI_DEVICE_ERROR"},
    {EfiErrorBit | 8, "EFI_WRITE_PROTECTED"},
    {EfiErrorBit | 9, "EFI_OUT_OF_RESOURCES"},
    {EfiErrorBit | 10, "EFI_VOLUME_CORRUPTED"},
    {EfiErrorBit | 11, "EFI_VOLUME_FULL"},
    {EfiErrorBit | 12, "EFI_NO_MEDIA"},
    {EfiErrorBit | 13, "EFI_MEDIA_CHANGED"},
    {EfiErrorBit | 14, "EFI_NOT_FOUND"},
    {EfiErrorBit | 15, "EFI_ACCESS_DENIED"},
    {EfiErrorBit | 16, "EFI_NO_RESPONSE"},
    {EfiErrorBit | 17, "EFI_NO_MAPPING"},
    {EfiErrorBit | 18, "EFI_TIMEOUT"},
    {EfiErrorBit | 19, "EFI_NOT_STARTED"},
    {EfiErrorBit | 20, "EFI_ALREADY_STARTED"},
    {EfiErrorBit | 21, "EFI_ABORTED"},
    {EfiErrorBit | 22, "EFI_ICMP_ERROR"},
    {EfiErrorBit | 23, "EFI_TFTP_ERROR"},
    {EfiErrorBit | 24, "EFI_PROTOCOL_ERROR"},
    {EfiErrorBit | 25, "EFI_INCOMPATIBLE_VERSION"},
    {EfiErrorBit | 26, "EFI_SECURITY_VIOLATION"},
    {EfiErrorBit | 27, "EFI_CRC_ERROR"},
    {EfiErrorBit | 28, "EFI_END_OF_MEDIA"},
    {EfiErrorBit | 31, "EFI_END_OF_FILE"},
    {EfiErrorBit | 32, "EFI_INVALID_LANGUAGE"},
    {EfiErrorBit | 33, "EFI_COMPROMISED_DATA"},
    {EfiErrorBit | 34, "EFI_IP_ADDRESS_CONFLICT"},
    {EfiErrorBit | 35, "EFI_HTTP_ERROR"},
    {1, "EFI_WARN_UNKNOWN_GLYPH"},
    {2, "EFI_WARN_DELETE_FAILURE"},
    {3, "EFI_WARN_WRITE_FAILURE"},
    {4, "EFI_WARN_BUFFER_TOO_SMALL"},
    {5, "EFI_WARN_STALE_DATA"},
    {6, "EFI_WARN_FILE_SYSTEM"},
    {7, "EFI_WARN_RESET_REQUIRED"},
});

// "EFI_SUCCESS", "EFI_NOT_FOUND", "EFI_WARN_BUFFER_TOO_SMALL", ...; a value
// without a name as "0x%08X".
std::string EfiStatusName(uint32_t status);

// A name as EfiStatusName gives it, or 1 to 8 hex digits (0x prefix optional).
std::optional<uint32_t> ParseEfiStatus(std::string_view text);

}  // namespace decoder
