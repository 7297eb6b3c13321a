// EFI_GUID on the host side: the 16 bytes as stored, their 8-4-4-4-12 text
// form, and the GUIDs the Foundation model, the decoder and the tools name.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Support/HexText.h"

namespace support {

// A UINT32, two UINT16 and 8 single bytes, each of the first three fields
// little-endian.
using Guid = std::array<uint8_t, 16>;

constexpr Guid MakeGuid(uint32_t data1, uint16_t data2, uint16_t data3, std::array<uint8_t, 8> data4) {
  Guid guid{};
  for (int i = 0; i < 4; ++i) guid[i] = uint8_t(data1 >> (8 * i));
  for (int i = 0; i < 2; ++i) guid[4 + i] = uint8_t(data2 >> (8 * i));
  for (int i = 0; i < 2; ++i) guid[6 + i] = uint8_t(data3 >> (8 * i));
  for (int i = 0; i < 8; ++i) guid[8 + i] = data4[i];
  return guid;
}

// The 16 bytes at offset, as stored; empty when they do not lie wholly
// inside bytes.
inline std::optional<Guid> GuidAt(std::span<const uint8_t> bytes, size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 16) return std::nullopt;
  Guid guid;
  std::copy_n(bytes.begin() + std::ptrdiff_t(offset), 16, guid.begin());
  return guid;
}

namespace guid_text {
// Byte index of each hex pair of the text form, in text order: the bytes of
// the three little-endian fields appear reversed.
inline constexpr std::array<uint8_t, 16> TextOrder = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
inline constexpr size_t Length = 36;
constexpr bool DashAt(size_t index) { return index == 8 || index == 13 || index == 18 || index == 23; }
}  // namespace guid_text

// Lowercase 8-4-4-4-12, e.g. "59d1c24f-50f1-401a-b101-f33e0daed443".
inline std::string FormatGuid(const Guid &guid) {
  std::string text;
  for (size_t pair = 0; pair < guid.size(); ++pair) {
    if (guid_text::DashAt(text.size())) text += '-';
    const uint8_t byte = guid[guid_text::TextOrder[pair]];
    text += HexDigits[byte >> 4];
    text += HexDigits[byte & 0xF];
  }
  return text;
}

// The 8-4-4-4-12 form, hex digits of either case; nothing else is accepted.
inline std::optional<Guid> ParseGuid(std::string_view text) {
  if (text.size() != guid_text::Length) return std::nullopt;
  Guid guid{};
  size_t pair = 0;
  for (size_t at = 0; at < text.size();) {
    if (guid_text::DashAt(at)) {
      if (text[at++] != '-') return std::nullopt;
      continue;
    }
    const int high = HexDigitValue(text[at]), low = HexDigitValue(text[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    guid[guid_text::TextOrder[pair++]] = uint8_t(high << 4 | low);
    at += 2;
  }
  return guid;
}

// EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID.
inline constexpr Guid ReadOnlyVariable2PpiGuid =
    MakeGuid(0x2ab86ef5, 0xecb5, 0x4134, {0xb5, 0x56, 0x38, 0x54, 0xca, 0x1f, 0xe1, 0xb4});
// Vendor GUID of "EFIDebug" and name of the module's GUID-extension HOB.
inline constexpr Guid DebugLevelVariableGuid =
    MakeGuid(0x59d1c24f, 0x50f1, 0x401a, {0xb1, 0x01, 0xf3, 0x3e, 0x0d, 0xae, 0xd4, 0x43});
// EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID: data type of debug message records.
inline constexpr Guid StatusCodeDataTypeDebugGuid =
    MakeGuid(0x9a4e9246, 0xd553, 0x11d5, {0x87, 0xe2, 0x00, 0x06, 0x29, 0x45, 0xc3, 0xb9});
// EFI_STATUS_CODE_SPECIFIC_DATA_GUID: the default data type, that of assertion records.
inline constexpr Guid StatusCodeSpecificDataGuid =
    MakeGuid(0x335984bd, 0xe805, 0x409a, {0xb8, 0xf8, 0xd2, 0x7e, 0xce, 0x5f, 0xf7, 0xa6});
// The module's file GUID, the caller id of its status codes.
inline constexpr Guid ModuleFileGuid =
    MakeGuid(0xeb00db50, 0xc654, 0x460f, {0x8d, 0x7a, 0x0e, 0x44, 0x4f, 0xd3, 0x2b, 0x45});

// The PPIs and HOBs of the PEI phase that the platform installs or builds.
// EFI_PEI_REPORT_PROGRESS_CODE_PPI_GUID: a status-code PEIM's EFI_PEI_PROGRESS_CODE_PPI.
inline constexpr Guid ProgressCodePpiGuid =
    MakeGuid(0x229832d3, 0x7a30, 0x4b36, {0xb8, 0x27, 0xf4, 0x0c, 0xb7, 0xd4, 0x54, 0x36});
// EFI_PEI_RSC_HANDLER_PPI_GUID: the platform's status-code router.
inline constexpr Guid RscHandlerPpiGuid =
    MakeGuid(0x0065d394, 0x9951, 0x4144, {0x82, 0xa3, 0x0a, 0xfc, 0x85, 0x79, 0xc2, 0x51});
// EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID: installed once permanent memory is.
inline constexpr Guid MemoryDiscoveredPpiGuid =
    MakeGuid(0xf894643d, 0xc449, 0x42d1, {0x8e, 0xa8, 0x85, 0xbd, 0xd8, 0xc6, 0x5b, 0xde});
// EFI_PEI_PCI_CFG2_PPI_GUID.
inline constexpr Guid PciCfg2PpiGuid =
    MakeGuid(0x057a449a, 0x1fdc, 0x4c06, {0xbf, 0xc9, 0xf5, 0x3f, 0x6a, 0x99, 0xbb, 0x92});
// EFI_PEI_CPU_IO_PPI_INSTALLED_GUID: names the PPI the table's CpuIo slot points at.
inline constexpr Guid CpuIoPpiInstalledGuid =
    MakeGuid(0xe6af1f7b, 0xfc3f, 0x46da, {0xa8, 0x28, 0xa3, 0xb4, 0x57, 0xa4, 0x42, 0x82});
// EFI_HOB_MEMORY_ALLOC_STACK_GUID: the memory allocation HOB of the stack.
inline constexpr Guid MemoryAllocStackGuid =
    MakeGuid(0x4ed4bf27, 0x4092, 0x42e9, {0x80, 0x7d, 0x52, 0x7b, 0x1d, 0x00, 0xc9, 0xbd});

// The names the standards and this module give the GUIDs above.
struct NamedGuid {
  const Guid &guid;
  std::string_view name;
};
inline constexpr NamedGuid KnownGuids[] = {
    {ReadOnlyVariable2PpiGuid, "EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID"},
    {DebugLevelVariableGuid, "DebugLevelVariableGuid"},
    {StatusCodeDataTypeDebugGuid, "EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID"},
    {StatusCodeSpecificDataGuid, "EFI_STATUS_CODE_SPECIFIC_DATA_GUID"},
    {ModuleFileGuid, "ModuleFileGuid"},
    {ProgressCodePpiGuid, "EFI_PEI_REPORT_PROGRESS_CODE_PPI_GUID"},
    {RscHandlerPpiGuid, "EFI_PEI_RSC_HANDLER_PPI_GUID"},
    {MemoryDiscoveredPpiGuid, "EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID"},
    {PciCfg2PpiGuid, "EFI_PEI_PCI_CFG2_PPI_GUID"},
    {CpuIoPpiInstalledGuid, "EFI_PEI_CPU_IO_PPI_INSTALLED_GUID"},
    {MemoryAllocStackGuid, "EFI_HOB_MEMORY_ALLOC_STACK_GUID"},
};

// The name of a GUID above; empty for any other.
inline std::optional<std::string_view> GuidName(const Guid &guid) {
  for (const NamedGuid &entry : KnownGuids) {
    if (entry.guid == guid) return entry.name;
  }
  return std::nullopt;
}

// A GUID as 8-4-4-4-12 hex digits or by its name above.
inline std::optional<Guid> ParseGuidOrName(std::string_view text) {
  if (const auto guid = ParseGuid(text)) return guid;
  for (const NamedGuid &entry : KnownGuids) {
    if (entry.name == text) return entry.guid;
  }
  return std::nullopt;
}

}  // namespace support
