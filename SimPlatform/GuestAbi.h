// The IA-32 layouts the Foundation model reads and writes in guest memory,
// as byte offsets: the model runs in 32-bit and 64-bit host processes alike,
// so it never overlays its own structures on guest memory.
#pragma once

#include <array>
#include <cstdint>

#include "Support/EfiStatus.h"
#include "Support/Guid.h"
#include "Support/StatusCodeRecord.h"

namespace sim {

// The host-side GUID vocabulary, under the names the model uses.
using support::Guid;
using support::MakeGuid;
using support::ReadOnlyVariable2PpiGuid;
using support::DebugLevelVariableGuid;

// The EFI_STATUS values the model answers with.
namespace efi = support::efi;

namespace abi {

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
inline constexpr uint32_t StatusCodeDataHeaderSize = support::StatusCodeDataHeaderSize;

}  // namespace abi
}  // namespace sim
