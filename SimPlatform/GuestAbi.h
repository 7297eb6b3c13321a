// The IA-32 layouts the Foundation model reads and writes in guest memory,
// as byte offsets: the model runs in 32-bit and 64-bit host processes alike,
// so it never overlays its own structures on guest memory.
#pragma once

#include <array>
#include <cstdint>

namespace sim {

using Guid = std::array<uint8_t, 16>;

// EFI_GUID as stored: a UINT32, two UINT16 and 8 bytes, little-endian.
constexpr Guid MakeGuid(uint32_t data1, uint16_t data2, uint16_t data3, std::array<uint8_t, 8> data4) {
  Guid guid{};
  for (int i = 0; i < 4; ++i) guid[i] = uint8_t(data1 >> (8 * i));
  for (int i = 0; i < 2; ++i) guid[4 + i] = uint8_t(data2 >> (8 * i));
  for (int i = 0; i < 2; ++i) guid[6 + i] = uint8_t(data3 >> (8 * i));
  for (int i = 0; i < 8; ++i) guid[8 + i] = data4[i];
  return guid;
}

inline constexpr Guid ReadOnlyVariable2PpiGuid =
    MakeGuid(0x2ab86ef5, 0xecb5, 0x4134, {0xb5, 0x56, 0x38, 0x54, 0xca, 0x1f, 0xe1, 0xb4});
inline constexpr Guid DebugLevelVariableGuid =
    MakeGuid(0x59d1c24f, 0x50f1, 0x401a, {0xb1, 0x01, 0xf3, 0x3e, 0x0d, 0xae, 0xd4, 0x43});

namespace abi {

// EFI_STATUS values the model returns.
inline constexpr uint32_t Success = 0;
inline constexpr uint32_t InvalidParameter = 0x80000002;
inline constexpr uint32_t Unsupported = 0x80000003;
inline constexpr uint32_t BufferTooSmall = 0x80000005;
inline constexpr uint32_t OutOfResources = 0x80000009;
inline constexpr uint32_t NotFound = 0x8000000E;
inline constexpr uint32_t Aborted = 0x80000015;
constexpr bool IsError(uint32_t status) { return (status & 0x80000000u) != 0; }

// EFI_PEI_SERVICES: 24-byte table header, then one 4-byte entry per service.
inline constexpr uint64_t PeiServicesSignature = 0x5652455320494550ull;
inline constexpr uint32_t PeiServicesRevision = (1u << 16) | 70u;
inline constexpr uint32_t PeiServicesTableSize = 136;
inline constexpr uint32_t PeiServicesHeaderSize = 24;
inline constexpr uint32_t PeiServicesEntryCount = (PeiServicesTableSize - PeiServicesHeaderSize) / 4;
inline constexpr uint32_t InstallPpiOffset = 24;
inline constexpr uint32_t ReInstallPpiOffset = 28;
inline constexpr uint32_t LocatePpiOffset = 32;
inline constexpr uint32_t NotifyPpiOffset = 36;
inline constexpr uint32_t GetBootModeOffset = 40;
inline constexpr uint32_t SetBootModeOffset = 44;
inline constexpr uint32_t GetHobListOffset = 48;
inline constexpr uint32_t CreateHobOffset = 52;
inline constexpr uint32_t ReportStatusCodeOffset = 88;
inline constexpr uint32_t CpuIoOffset = 96;  // PPI pointers, not services
inline constexpr uint32_t PciCfgOffset = 100;

// EFI_PEI_PPI_DESCRIPTOR and EFI_PEI_NOTIFY_DESCRIPTOR: Flags, Guid, Ppi/Notify.
inline constexpr uint32_t DescriptorSize = 12;
inline constexpr uint32_t DescriptorPpi = 0x00000010;
inline constexpr uint32_t DescriptorNotifyCallback = 0x00000020;
inline constexpr uint32_t DescriptorNotifyDispatch = 0x00000040;
inline constexpr uint32_t DescriptorTerminateList = 0x80000000;

// EFI_PEI_READ_ONLY_VARIABLE2_PPI: GetVariable, NextVariableName.
inline constexpr uint32_t VariablePpiSize = 8;
inline constexpr uint32_t GetVariableOffset = 0;
inline constexpr uint32_t NextVariableNameOffset = 4;

// HOBs.
inline constexpr uint16_t HobTypeHandoff = 0x0001;
inline constexpr uint16_t HobTypeGuidExtension = 0x0004;
inline constexpr uint16_t HobTypeEndOfList = 0xFFFF;
inline constexpr uint32_t HobHeaderSize = 8;
inline constexpr uint32_t HandoffHobSize = 56;  // header, Version, BootMode, five EFI_PHYSICAL_ADDRESS
inline constexpr uint32_t HandoffHobVersion = 9;

// EFI_STATUS_CODE_DATA: HeaderSize, Size, Type.
inline constexpr uint32_t StatusCodeDataHeaderSize = 20;

}  // namespace abi
}  // namespace sim
