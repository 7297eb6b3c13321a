// EFI_STATUS on the host, in one place: the values UEFI defines (Appendix D,
// Status Codes), what makes one an error, and their names. The Foundation
// model answers with these values; the decoder's %r, the command lines and
// the reports name them through the one table, which reads every name back.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Support/HexText.h"

namespace support {
namespace efi {

inline constexpr uint32_t ErrorBit = 0x80000000;

// An error has the high bit set; any other non-zero status is a warning,
// which counts as success.
constexpr bool IsError(uint32_t status) { return (status & ErrorBit) != 0; }

inline constexpr uint32_t Success = 0;
inline constexpr uint32_t InvalidParameter = ErrorBit | 2;
inline constexpr uint32_t Unsupported = ErrorBit | 3;
inline constexpr uint32_t BufferTooSmall = ErrorBit | 5;
inline constexpr uint32_t OutOfResources = ErrorBit | 9;
inline constexpr uint32_t NotFound = ErrorBit | 14;
inline constexpr uint32_t AlreadyStarted = ErrorBit | 20;
inline constexpr uint32_t Aborted = ErrorBit | 21;

}  // namespace efi

struct EfiStatusEntry {
  uint32_t value;
  std::string_view name;
};

// Success, every error and every warning UEFI defines.
inline constexpr auto EfiStatusTable = std::to_array<EfiStatusEntry>({
    {0, "EFI_SUCCESS"},
    {efi::ErrorBit | 1, "EFI_LOAD_ERROR"},
    {efi::ErrorBit | 2, "EFI_INVALID_PARAMETER"},
    {efi::ErrorBit | 3, "EFI_UNSUPPORTED"},
    {efi::ErrorBit | 4, "EFI_BAD_BUFFER_SIZE"},
    {efi::ErrorBit | 5, "EFI_BUFFER_TOO_SMALL"},
    {efi::ErrorBit | 6, "EFI_NOT_READY"},
    {efi::ErrorBit | 7, "EFI_DEVICE_ERROR"},
    {efi::ErrorBit | 8, "EFI_WRITE_PROTECTED"},
    {efi::ErrorBit | 9, "EFI_OUT_OF_RESOURCES"},
    {efi::ErrorBit | 10, "EFI_VOLUME_CORRUPTED"},
    {efi::ErrorBit | 11, "EFI_VOLUME_FULL"},
    {efi::ErrorBit | 12, "EFI_NO_MEDIA"},
    {efi::ErrorBit | 13, "EFI_MEDIA_CHANGED"},
    {efi::ErrorBit | 14, "EFI_NOT_FOUND"},
    {efi::ErrorBit | 15, "EFI_ACCESS_DENIED"},
    {efi::ErrorBit | 16, "EFI_NO_RESPONSE"},
    {efi::ErrorBit | 17, "EFI_NO_MAPPING"},
    {efi::ErrorBit | 18, "EFI_TIMEOUT"},
    {efi::ErrorBit | 19, "EFI_NOT_STARTED"},
    {efi::ErrorBit | 20, "EFI_ALREADY_STARTED"},
    {efi::ErrorBit | 21, "EFI_ABORTED"},
    {efi::ErrorBit | 22, "EFI_ICMP_ERROR"},
    {efi::ErrorBit | 23, "EFI_TFTP_ERROR"},
    {efi::ErrorBit | 24, "EFI_PROTOCOL_ERROR"},
    {efi::ErrorBit | 25, "EFI_INCOMPATIBLE_VERSION"},
    {efi::ErrorBit | 26, "EFI_SECURITY_VIOLATION"},
    {efi::ErrorBit | 27, "EFI_CRC_ERROR"},
    {efi::ErrorBit | 28, "EFI_END_OF_MEDIA"},
    {efi::ErrorBit | 31, "EFI_END_OF_FILE"},
    {efi::ErrorBit | 32, "EFI_INVALID_LANGUAGE"},
    {efi::ErrorBit | 33, "EFI_COMPROMISED_DATA"},
    {efi::ErrorBit | 34, "EFI_IP_ADDRESS_CONFLICT"},
    {efi::ErrorBit | 35, "EFI_HTTP_ERROR"},
    {1, "EFI_WARN_UNKNOWN_GLYPH"},
    {2, "EFI_WARN_DELETE_FAILURE"},
    {3, "EFI_WARN_WRITE_FAILURE"},
    {4, "EFI_WARN_BUFFER_TOO_SMALL"},
    {5, "EFI_WARN_STALE_DATA"},
    {6, "EFI_WARN_FILE_SYSTEM"},
    {7, "EFI_WARN_RESET_REQUIRED"},
});

// The table's name of status; empty when it has none.
constexpr std::string_view KnownEfiStatusName(uint32_t status) {
  for (const EfiStatusEntry &entry : EfiStatusTable) {
    if (entry.value == status) return entry.name;
  }
  return {};
}
static_assert(KnownEfiStatusName(efi::Success) == "EFI_SUCCESS" &&
                  KnownEfiStatusName(efi::InvalidParameter) == "EFI_INVALID_PARAMETER" &&
                  KnownEfiStatusName(efi::Unsupported) == "EFI_UNSUPPORTED" &&
                  KnownEfiStatusName(efi::BufferTooSmall) == "EFI_BUFFER_TOO_SMALL" &&
                  KnownEfiStatusName(efi::OutOfResources) == "EFI_OUT_OF_RESOURCES" &&
                  KnownEfiStatusName(efi::NotFound) == "EFI_NOT_FOUND" && KnownEfiStatusName(efi::Aborted) == "EFI_ABORTED",
              "each named value is the one the table gives that name");

// "EFI_SUCCESS", "EFI_NOT_FOUND", "EFI_WARN_BUFFER_TOO_SMALL", ...; a value
// without a name as "0x%08X".
inline std::string EfiStatusName(uint32_t status) {
  const std::string_view name = KnownEfiStatusName(status);
  return name.empty() ? Hex32(status, HexCase::Upper) : std::string(name);
}

// A name as EfiStatusName gives it, or 1 to 8 hex digits (0x prefix optional).
inline std::optional<uint32_t> ParseEfiStatus(std::string_view text) {
  for (const EfiStatusEntry &entry : EfiStatusTable) {
    if (entry.name == text) return entry.value;
  }
  return ParseHex32(text);
}

// The name and the value, as reports show a status: "EFI_NOT_FOUND (0x8000000e)".
inline std::string EfiStatusText(uint32_t status) { return EfiStatusName(status) + " (" + Hex32(status) + ")"; }

}  // namespace support
