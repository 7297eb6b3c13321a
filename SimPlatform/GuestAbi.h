// The IA-32 layouts the Foundation model reads and writes in guest memory,
// as byte offsets: the model runs in 32-bit and 64-bit host processes alike,
// so it never overlays its own structures on guest memory.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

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

// EFI_PEI_SERVICES: 24-byte table header (Signature, Revision, HeaderSize,
// CRC32, Reserved), then one 4-byte entry per slot.
inline constexpr uint64_t PeiServicesSignature = 0x5652455320494550ull;
inline constexpr uint32_t PeiServicesRevision = (1u << 16) | 70u;
inline constexpr uint32_t PeiServicesTableSize = 136;
inline constexpr uint32_t PeiServicesHeaderSize = 24;
inline constexpr uint32_t PeiServicesCrc32Offset = 16;
inline constexpr uint32_t PeiServicesEntryCount = (PeiServicesTableSize - PeiServicesHeaderSize) / 4;

// Where each entry lies in the table or PPI that holds it.
namespace slot {
inline constexpr uint32_t InstallPpi = 24;
inline constexpr uint32_t ReInstallPpi = 28;
inline constexpr uint32_t LocatePpi = 32;
inline constexpr uint32_t NotifyPpi = 36;
inline constexpr uint32_t GetBootMode = 40;
inline constexpr uint32_t SetBootMode = 44;
inline constexpr uint32_t GetHobList = 48;
inline constexpr uint32_t CreateHob = 52;
inline constexpr uint32_t FfsFindNextVolume = 56;
inline constexpr uint32_t FfsFindNextFile = 60;
inline constexpr uint32_t FfsFindSectionData = 64;
inline constexpr uint32_t InstallPeiMemory = 68;
inline constexpr uint32_t AllocatePages = 72;
inline constexpr uint32_t AllocatePool = 76;
inline constexpr uint32_t CopyMem = 80;
inline constexpr uint32_t SetMem = 84;
inline constexpr uint32_t ReportStatusCode = 88;
inline constexpr uint32_t ResetSystem = 92;
inline constexpr uint32_t CpuIo = 96;  // PPI pointers, not services
inline constexpr uint32_t PciCfg = 100;
inline constexpr uint32_t FfsFindFileByName = 104;
inline constexpr uint32_t FfsGetFileInfo = 108;
inline constexpr uint32_t FfsGetVolumeInfo = 112;
inline constexpr uint32_t RegisterForShadow = 116;
inline constexpr uint32_t FindSectionData3 = 120;
inline constexpr uint32_t FfsGetFileInfo2 = 124;
inline constexpr uint32_t ResetSystem2 = 128;
inline constexpr uint32_t FreePages = 132;
// EFI_PEI_READ_ONLY_VARIABLE2_PPI
inline constexpr uint32_t GetVariable = 0;
inline constexpr uint32_t NextVariableName = 4;
// EFI_PEI_RSC_HANDLER_PPI
inline constexpr uint32_t RscRegister = 0;
inline constexpr uint32_t RscUnregister = 4;
// EFI_PEI_CPU_IO_PPI: Mem and Io (Read, Write each), then the single accesses.
inline constexpr uint32_t CpuIoMemRead = 0;
inline constexpr uint32_t CpuIoMemWrite = 4;
inline constexpr uint32_t CpuIoIoRead = 8;
inline constexpr uint32_t CpuIoIoWrite = 12;
inline constexpr uint32_t IoRead8 = 16;
inline constexpr uint32_t IoRead16 = 20;
inline constexpr uint32_t IoRead32 = 24;
inline constexpr uint32_t IoRead64 = 28;
inline constexpr uint32_t IoWrite8 = 32;
inline constexpr uint32_t IoWrite16 = 36;
inline constexpr uint32_t IoWrite32 = 40;
inline constexpr uint32_t IoWrite64 = 44;
inline constexpr uint32_t MemRead8 = 48;
inline constexpr uint32_t MemRead16 = 52;
inline constexpr uint32_t MemRead32 = 56;
inline constexpr uint32_t MemRead64 = 60;
inline constexpr uint32_t MemWrite8 = 64;
inline constexpr uint32_t MemWrite16 = 68;
inline constexpr uint32_t MemWrite32 = 72;
inline constexpr uint32_t MemWrite64 = 76;
// EFI_PEI_PCI_CFG2_PPI: Read, Write, Modify, then the UINT16 Segment.
inline constexpr uint32_t PciCfgRead = 0;
inline constexpr uint32_t PciCfgWrite = 4;
inline constexpr uint32_t PciCfgModify = 8;
inline constexpr uint32_t PciCfgSegment = 12;
}  // namespace slot

inline constexpr uint32_t RscHandlerPpiSize = 8;
inline constexpr uint32_t CpuIoPpiSize = 80;
inline constexpr uint32_t PciCfgPpiSize = 16;
// EFI_PEI_CPU_IO_PPI_WIDTH: Uint8-Uint64, then their FIFO and FILL forms;
// EFI_PEI_PCI_CFG_PPI_WIDTH: Uint8-Uint64.
inline constexpr uint32_t CpuIoWidthFifoUint8 = 4;
inline constexpr uint32_t CpuIoWidthFillUint8 = 8;
inline constexpr uint32_t CpuIoWidthMaximum = 12;
inline constexpr uint32_t PciCfgWidthMaximum = 4;

// EFI_PEI_PPI_DESCRIPTOR and EFI_PEI_NOTIFY_DESCRIPTOR: Flags, Guid, Ppi/Notify.
inline constexpr uint32_t DescriptorSize = 12;
inline constexpr uint32_t DescriptorPpi = 0x00000010;
inline constexpr uint32_t DescriptorNotifyCallback = 0x00000020;
inline constexpr uint32_t DescriptorNotifyDispatch = 0x00000040;
inline constexpr uint32_t DescriptorTerminateList = 0x80000000;

// EFI_FV_FILE_INFO: FileName, FileType, FileAttributes, Buffer, BufferSize;
// EFI_FV_FILE_INFO2 adds AuthenticationStatus. EFI_FV_INFO: FvAttributes,
// FvFormat, FvName, FvStart, FvSize (a UINT64 on its 8-byte boundary).
inline constexpr uint32_t FileInfoSize = 32;
inline constexpr uint32_t FileInfoType = 16;
inline constexpr uint32_t FileInfoAttributes = 20;
inline constexpr uint32_t FileInfoBuffer = 24;
inline constexpr uint32_t FileInfoBufferSize = 28;
inline constexpr uint32_t FileInfo2Size = 36;
inline constexpr uint32_t FileInfo2AuthenticationStatus = 32;
inline constexpr uint32_t VolumeInfoSize = 48;
inline constexpr uint32_t VolumeInfoFormat = 4;
inline constexpr uint32_t VolumeInfoName = 20;
inline constexpr uint32_t VolumeInfoStart = 36;
inline constexpr uint32_t VolumeInfoSizeField = 40;
// EFI_FV_FILETYPE_ALL, the search type that filters nothing, and
// EFI_FV_FILETYPE_FFS_PAD.
inline constexpr uint8_t FileTypeAll = 0x00;
inline constexpr uint8_t FileTypePad = 0xF0;

// EFI_PEI_READ_ONLY_VARIABLE2_PPI: GetVariable, NextVariableName.
inline constexpr uint32_t VariablePpiSize = 8;

// HOBs.
inline constexpr uint16_t HobTypeHandoff = 0x0001;
inline constexpr uint16_t HobTypeMemoryAllocation = 0x0002;
inline constexpr uint16_t HobTypeResourceDescriptor = 0x0003;
inline constexpr uint16_t HobTypeGuidExtension = 0x0004;
inline constexpr uint16_t HobTypeFirmwareVolume = 0x0005;
inline constexpr uint16_t HobTypeMemoryPool = 0x0007;
inline constexpr uint16_t HobTypeUnused = 0xFFFE;
inline constexpr uint16_t HobTypeEndOfList = 0xFFFF;
inline constexpr uint32_t HobHeaderSize = 8;
inline constexpr uint32_t FirmwareVolumeHobSize = 24;  // header, BaseAddress, Length
inline constexpr uint32_t HandoffHobSize = 56;  // header, Version, BootMode, five EFI_PHYSICAL_ADDRESS
inline constexpr uint32_t HandoffHobVersion = 9;
// EFI_HOB_HANDOFF_INFO_TABLE fields.
inline constexpr uint32_t HandoffBootMode = 12;
inline constexpr uint32_t HandoffMemoryTop = 16;
inline constexpr uint32_t HandoffMemoryBottom = 24;
inline constexpr uint32_t HandoffFreeMemoryTop = 32;
inline constexpr uint32_t HandoffFreeMemoryBottom = 40;
inline constexpr uint32_t HandoffEndOfHobList = 48;
// EFI_HOB_MEMORY_ALLOCATION: header, Name, MemoryBaseAddress, MemoryLength,
// MemoryType, 4 reserved bytes.
inline constexpr uint32_t MemoryAllocationHobSize = 48;
inline constexpr uint32_t AllocationName = 8;
inline constexpr uint32_t AllocationBase = 24;
inline constexpr uint32_t AllocationLength = 32;
inline constexpr uint32_t AllocationType = 40;
// EFI_HOB_RESOURCE_DESCRIPTOR: header, Owner, ResourceType,
// ResourceAttribute, PhysicalStart, ResourceLength.
inline constexpr uint32_t ResourceDescriptorHobSize = 48;
inline constexpr uint32_t ResourceOwner = 8;
inline constexpr uint32_t ResourceType = 24;
inline constexpr uint32_t ResourceAttribute = 28;
inline constexpr uint32_t ResourceStart = 32;
inline constexpr uint32_t ResourceLength = 40;
inline constexpr uint32_t ResourceSystemMemory = 0;
inline constexpr uint32_t ResourceIo = 2;          // I/O ports, not memory addresses
inline constexpr uint32_t ResourceIoReserved = 6;  // the same
inline constexpr uint32_t IoPortCount = 0x10000;  // IA-32's I/O space: ports 0..0xFFFF
inline constexpr uint32_t ResourcePresentInitializedTested = 0x7;  // PRESENT | INITIALIZED | TESTED
// EFI_RESOURCE_TYPE and EFI_RESOURCE_ATTRIBUTE_TYPE values by their PI
// names, as a platform file gives them. The types are every one PI
// defines, in order: EFI_RESOURCE_MAX_MEMORY_TYPE, past the last, is a
// bound and no type.
struct ResourceName {
  std::string_view name;
  uint32_t value;
};
inline constexpr ResourceName ResourceTypes[] = {
    {"EFI_RESOURCE_SYSTEM_MEMORY", 0x00000000},        {"EFI_RESOURCE_MEMORY_MAPPED_IO", 0x00000001},
    {"EFI_RESOURCE_IO", 0x00000002},                   {"EFI_RESOURCE_FIRMWARE_DEVICE", 0x00000003},
    {"EFI_RESOURCE_MEMORY_MAPPED_IO_PORT", 0x00000004}, {"EFI_RESOURCE_MEMORY_RESERVED", 0x00000005},
    {"EFI_RESOURCE_IO_RESERVED", 0x00000006},          {"EFI_RESOURCE_MEMORY_UNACCEPTED", 0x00000007},
};
static_assert(ResourceTypes[std::size(ResourceTypes) - 1].value == std::size(ResourceTypes) - 1,
              "the types run from 0 without a gap");
inline constexpr ResourceName ResourceAttributes[] = {
    {"EFI_RESOURCE_ATTRIBUTE_PRESENT", 0x00000001},
    {"EFI_RESOURCE_ATTRIBUTE_INITIALIZED", 0x00000002},
    {"EFI_RESOURCE_ATTRIBUTE_TESTED", 0x00000004},
    {"EFI_RESOURCE_ATTRIBUTE_SINGLE_BIT_ECC", 0x00000008},
    {"EFI_RESOURCE_ATTRIBUTE_MULTIPLE_BIT_ECC", 0x00000010},
    {"EFI_RESOURCE_ATTRIBUTE_ECC_RESERVED_1", 0x00000020},
    {"EFI_RESOURCE_ATTRIBUTE_ECC_RESERVED_2", 0x00000040},
    {"EFI_RESOURCE_ATTRIBUTE_READ_PROTECTED", 0x00000080},
    {"EFI_RESOURCE_ATTRIBUTE_WRITE_PROTECTED", 0x00000100},
    {"EFI_RESOURCE_ATTRIBUTE_EXECUTION_PROTECTED", 0x00000200},
    {"EFI_RESOURCE_ATTRIBUTE_UNCACHEABLE", 0x00000400},
    {"EFI_RESOURCE_ATTRIBUTE_WRITE_COMBINEABLE", 0x00000800},
    {"EFI_RESOURCE_ATTRIBUTE_WRITE_THROUGH_CACHEABLE", 0x00001000},
    {"EFI_RESOURCE_ATTRIBUTE_WRITE_BACK_CACHEABLE", 0x00002000},
    {"EFI_RESOURCE_ATTRIBUTE_16_BIT_IO", 0x00004000},
    {"EFI_RESOURCE_ATTRIBUTE_32_BIT_IO", 0x00008000},
    {"EFI_RESOURCE_ATTRIBUTE_64_BIT_IO", 0x00010000},
    {"EFI_RESOURCE_ATTRIBUTE_UNCACHED_EXPORTED", 0x00020000},
    {"EFI_RESOURCE_ATTRIBUTE_READ_ONLY_PROTECTED", 0x00040000},
    {"EFI_RESOURCE_ATTRIBUTE_READ_ONLY_PROTECTABLE", 0x00080000},
    {"EFI_RESOURCE_ATTRIBUTE_READ_PROTECTABLE", 0x00100000},
    {"EFI_RESOURCE_ATTRIBUTE_WRITE_PROTECTABLE", 0x00200000},
    {"EFI_RESOURCE_ATTRIBUTE_EXECUTION_PROTECTABLE", 0x00400000},
    {"EFI_RESOURCE_ATTRIBUTE_PERSISTENT", 0x00800000},
    {"EFI_RESOURCE_ATTRIBUTE_PERSISTABLE", 0x01000000},
    {"EFI_RESOURCE_ATTRIBUTE_MORE_RELIABLE", 0x02000000},
};
// A pool HOB's bytes follow its header; its length is a UINT16 in 8-byte steps.
inline constexpr uint32_t LargestHob = 0xFFF8;

inline constexpr uint32_t PageSize = 0x1000;
// EFI_MEMORY_TYPE values.
inline constexpr uint32_t EfiBootServicesData = 4;
inline constexpr uint32_t EfiConventionalMemory = 7;
// The types AllocatePages hands out, as PI lists them.
constexpr bool AllocatableType(uint32_t type) {
  return type <= 6 || type == 9 || type == 10;  // reserved, loader, boot and runtime code and data; ACPI
}

// EFI_RESET_TYPE values.
inline constexpr uint32_t ResetCold = 0;
inline constexpr uint32_t ResetPlatformSpecific = 3;

// EFI_STATUS_CODE_DATA: HeaderSize, Size, Type.
inline constexpr uint32_t StatusCodeDataHeaderSize = support::StatusCodeDataHeaderSize;

}  // namespace abi
}  // namespace sim
