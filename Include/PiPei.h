// The PI structures of the PEI phase for IA-32: the services table with the
// exact type of every slot, descriptors, HOBs and status-code data.
// Declared from the PI specification, volume 1 (PEI) and volume 3 (HOBs,
// status codes), and the UEFI specification for the memory and reset types.
#pragma once

#include "Base.h"

// Lays out the binary interface between a PEI module and the PEI Foundation on IA-32: structures
// both sides read in memory and function-pointer types both sides call through. A caller holds a
// pointer to the services pointer, follows it to the table and calls the function in a slot. PPI
// and notify descriptors, HOBs and status-code data are what those calls pass or create. Nothing
// executes here; field order, width and padding are the contract, and the static asserts stop the
// build when a checked size or offset moves.
struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);

struct EFI_PEI_SERVICES;
struct EFI_PEI_PPI_DESCRIPTOR;
struct EFI_PEI_NOTIFY_DESCRIPTOR;
struct EFI_STATUS_CODE_DATA;
// This type and the next stay incomplete in this header, so their table slots can be copied or
// compared with null but not dereferenced through this header alone.
struct EFI_PEI_CPU_IO_PPI;
struct EFI_PEI_PCI_CFG2_PPI;

using EFI_PEI_FILE_HANDLE = VOID *;
using EFI_PEI_FV_HANDLE = VOID *;
using EFI_FV_FILETYPE = UINT8;
using EFI_SECTION_TYPE = UINT8;
using EFI_FV_FILE_ATTRIBUTES = UINT32;
using EFI_FVB_ATTRIBUTES_2 = UINT32;
using EFI_PHYSICAL_ADDRESS = UINT64;
using EFI_STATUS_CODE_TYPE = UINT32;
using EFI_STATUS_CODE_VALUE = UINT32;

// EFI_MEMORY_TYPE (UEFI): the types AllocatePages accepts, and the rest.
enum EFI_MEMORY_TYPE : UINT32 {
  // Values count up from 0 in declaration order and are stored as numbers in memory allocation
  // HOBs, so an entry inserted in the middle would renumber those after it.
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
  EfiUnusableMemory,
  EfiACPIReclaimMemory,
  EfiACPIMemoryNVS,
  EfiMemoryMappedIO,
  EfiMemoryMappedIOPortSpace,
  EfiPalCode,
  EfiPersistentMemory,
  // Not a memory type but the bound of the list: with 15 types numbered 0 to 14, it equals 15.
  EfiMaxMemoryType
};
// The fixed UINT32 base makes the enum one 4-byte stack argument and one 4-byte HOB field. The
// second condition catches an entry added or removed at or before position 10.
static_assert(sizeof(EFI_MEMORY_TYPE) == 4 && EfiACPIMemoryNVS == 10);

// EFI_RESET_TYPE (UEFI ResetSystem).
enum EFI_RESET_TYPE : UINT32 { EfiResetCold, EfiResetWarm, EfiResetShutdown, EfiResetPlatformSpecific };
static_assert(sizeof(EFI_RESET_TYPE) == 4);

// What FfsGetFileInfo, FfsGetFileInfo2 and FfsGetVolumeInfo hand back.
struct EFI_FV_FILE_INFO {
  EFI_GUID FileName;
  // One byte at offset 16; the compiler adds three bytes of padding so that FileAttributes lands
  // on offset 20.
  EFI_FV_FILETYPE FileType;
  EFI_FV_FILE_ATTRIBUTES FileAttributes;
  VOID *Buffer;
  UINT32 BufferSize;
};
static_assert(sizeof(EFI_FV_FILE_INFO) == 32 && __builtin_offsetof(EFI_FV_FILE_INFO, FileAttributes) == 20);
struct EFI_FV_FILE_INFO2 {
  EFI_GUID FileName;
  EFI_FV_FILETYPE FileType;
  EFI_FV_FILE_ATTRIBUTES FileAttributes;
  VOID *Buffer;
  UINT32 BufferSize;
  // The one field beyond EFI_FV_FILE_INFO. The earlier fields match it offset for offset, but a
  // callee filling this form writes up to 36 bytes, so a 32-byte EFI_FV_FILE_INFO must not be
  // passed in its place.
  UINT32 AuthenticationStatus;
};
static_assert(sizeof(EFI_FV_FILE_INFO2) == 36);
struct EFI_FV_INFO {
  EFI_FVB_ATTRIBUTES_2 FvAttributes;
  EFI_GUID FvFormat;
  EFI_GUID FvName;
  VOID *FvStart;
  UINT64 FvSize;
};
// 4 + 16 + 16 + 4 puts FvSize at 40. That is a multiple of 8, so the layout is the same whether
// the compiler aligns UINT64 to 4 or to 8 bytes inside a structure.
static_assert(sizeof(EFI_FV_INFO) == 48 && __builtin_offsetof(EFI_FV_INFO, FvSize) == 40);

using EFI_PEI_INSTALL_PPI = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                 CONST EFI_PEI_PPI_DESCRIPTOR *PpiList);
using EFI_PEI_REINSTALL_PPI = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                   CONST EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                                   CONST EFI_PEI_PPI_DESCRIPTOR *NewPpi);
using EFI_PEI_LOCATE_PPI = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_GUID *Guid,
                                                UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor,
                                                VOID **Ppi);
using EFI_PEI_NOTIFY_PPI = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                CONST EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList);
using EFI_PEI_GET_BOOT_MODE = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE *BootMode);
using EFI_PEI_SET_BOOT_MODE = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE BootMode);
using EFI_PEI_GET_HOB_LIST = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices, VOID **HobList);
using EFI_PEI_CREATE_HOB = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices, UINT16 Type, UINT16 Length,
                                                VOID **Hob);
using EFI_PEI_FFS_FIND_NEXT_VOLUME2 = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices, UINTN Instance,
                                                           EFI_PEI_FV_HANDLE *VolumeHandle);
using EFI_PEI_FFS_FIND_NEXT_FILE2 = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                         EFI_FV_FILETYPE SearchType,
                                                         CONST EFI_PEI_FV_HANDLE VolumeHandle,
                                                         EFI_PEI_FILE_HANDLE *FileHandle);
using EFI_PEI_FFS_FIND_SECTION_DATA2 = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                            EFI_SECTION_TYPE SectionType,
                                                            EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData);
using EFI_PEI_INSTALL_PEI_MEMORY = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                        EFI_PHYSICAL_ADDRESS MemoryBegin, UINT64 MemoryLength);
using EFI_PEI_ALLOCATE_PAGES = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices, EFI_MEMORY_TYPE MemoryType,
                                                    UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
using EFI_PEI_ALLOCATE_POOL = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices, UINTN Size, VOID **Buffer);
using EFI_PEI_COPY_MEM = VOID(EFIAPI *)(VOID *Destination, VOID *Source, UINTN Length);
using EFI_PEI_SET_MEM = VOID(EFIAPI *)(VOID *Buffer, UINTN Size, UINT8 Value);
using EFI_PEI_REPORT_STATUS_CODE = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                        EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                                        UINT32 Instance, CONST EFI_GUID *CallerId,
                                                        CONST EFI_STATUS_CODE_DATA *Data);
using EFI_PEI_RESET_SYSTEM = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices);
using EFI_PEI_FFS_FIND_BY_NAME = EFI_STATUS(EFIAPI *)(CONST EFI_GUID *FileName, EFI_PEI_FV_HANDLE VolumeHandle,
                                                      EFI_PEI_FILE_HANDLE *FileHandle);
using EFI_PEI_FFS_GET_FILE_INFO = EFI_STATUS(EFIAPI *)(EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO *FileInfo);
using EFI_PEI_FFS_GET_VOLUME_INFO = EFI_STATUS(EFIAPI *)(EFI_PEI_FV_HANDLE VolumeHandle, EFI_FV_INFO *VolumeInfo);
using EFI_PEI_REGISTER_FOR_SHADOW = EFI_STATUS(EFIAPI *)(EFI_PEI_FILE_HANDLE FileHandle);
using EFI_PEI_FFS_FIND_SECTION_DATA3 = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                            EFI_SECTION_TYPE SectionType, UINTN SectionInstance,
                                                            EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData,
                                                            UINT32 *AuthenticationStatus);
using EFI_PEI_FFS_GET_FILE_INFO2 = EFI_STATUS(EFIAPI *)(EFI_PEI_FILE_HANDLE FileHandle,
                                                        EFI_FV_FILE_INFO2 *FileInfo);
using EFI_PEI_RESET2_SYSTEM = VOID(EFIAPI *)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                                             VOID *ResetData);
using EFI_PEI_FREE_PAGES = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices, EFI_PHYSICAL_ADDRESS Memory,
                                                UINTN Pages);

// Boot modes (PI volume 1).
inline constexpr EFI_BOOT_MODE BOOT_WITH_FULL_CONFIGURATION = 0x00;
inline constexpr EFI_BOOT_MODE BOOT_ON_S3_RESUME = 0x11;
inline constexpr EFI_BOOT_MODE BOOT_IN_RECOVERY_MODE = 0x20;

// Stored little-endian, the low byte 0x50 ('P') comes first, so the text reads forwards in a
// memory dump.
inline constexpr UINT64 PEI_SERVICES_SIGNATURE = 0x5652455320494550ull;  // "PEI SERV"
// Major revision in the upper 16 bits, minor in the lower: 1 and 70 give 0x00010046.
inline constexpr UINT32 PEI_SERVICES_REVISION = (1u << 16) | 70u;

// EFI_PEI_SERVICES, in the order of the PI specification.
struct EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;
  // First of 28 four-byte slots, so slot n, counted from 0, sits at 24 + 4 * n. Callers reach a
  // slot by its offset, so reordering or removing one makes later calls land in the wrong
  // function.
  EFI_PEI_INSTALL_PPI InstallPpi;
  EFI_PEI_REINSTALL_PPI ReInstallPpi;
  // Instance counts from 0 among the PPIs installed under the same GUID. The result comes back
  // through the Ppi argument, and the returned status tells whether it may be used.
  EFI_PEI_LOCATE_PPI LocatePpi;
  EFI_PEI_NOTIFY_PPI NotifyPpi;
  EFI_PEI_GET_BOOT_MODE GetBootMode;
  EFI_PEI_SET_BOOT_MODE SetBootMode;
  EFI_PEI_GET_HOB_LIST GetHobList;
  // Length is a UINT16 that counts the HOB header as well as the data. A caller must check its
  // wider size first, since 0x10008 would be cut to 8 without any error.
  EFI_PEI_CREATE_HOB CreateHob;
  EFI_PEI_FFS_FIND_NEXT_VOLUME2 FfsFindNextVolume;
  EFI_PEI_FFS_FIND_NEXT_FILE2 FfsFindNextFile;
  EFI_PEI_FFS_FIND_SECTION_DATA2 FfsFindSectionData;
  EFI_PEI_INSTALL_PEI_MEMORY InstallPeiMemory;
  EFI_PEI_ALLOCATE_PAGES AllocatePages;
  EFI_PEI_ALLOCATE_POOL AllocatePool;
  // Takes no services pointer and returns no status, unlike most neighbouring slots, so a caller
  // cannot learn of a failure from it.
  EFI_PEI_COPY_MEM CopyMem;
  // The size comes before the fill value, the reverse of the C library's memset; swapped arguments
  // would still compile.
  EFI_PEI_SET_MEM SetMem;
  EFI_PEI_REPORT_STATUS_CODE ReportStatusCode;
  EFI_PEI_RESET_SYSTEM ResetSystem;
  // This slot and the next hold pointers to interface structures, not functions. They take 4 bytes
  // like the rest and so keep FfsFindFileByName at 104.
  EFI_PEI_CPU_IO_PPI *CpuIo;
  EFI_PEI_PCI_CFG2_PPI *PciCfg;
  EFI_PEI_FFS_FIND_BY_NAME FfsFindFileByName;
  EFI_PEI_FFS_GET_FILE_INFO FfsGetFileInfo;
  EFI_PEI_FFS_GET_VOLUME_INFO FfsGetVolumeInfo;
  EFI_PEI_REGISTER_FOR_SHADOW RegisterForShadow;
  // Differs from FfsFindSectionData by a section instance placed before the file handle and an
  // authentication status returned at the end, so the two signatures are not interchangeable.
  EFI_PEI_FFS_FIND_SECTION_DATA3 FindSectionData3;
  EFI_PEI_FFS_GET_FILE_INFO2 FfsGetFileInfo2;
  // Returns VOID where ResetSystem returns a status, so its caller has no error value to test.
  EFI_PEI_RESET2_SYSTEM ResetSystem2;
  EFI_PEI_FREE_PAGES FreePages;
};
// The header is 24 bytes, so the first slot starts there. The offsets are checked as well as the
// total because two swapped slots would leave the size at 136.
static_assert(__builtin_offsetof(EFI_PEI_SERVICES, InstallPpi) == 24);
static_assert(__builtin_offsetof(EFI_PEI_SERVICES, LocatePpi) == 32);
static_assert(__builtin_offsetof(EFI_PEI_SERVICES, NotifyPpi) == 36);
static_assert(__builtin_offsetof(EFI_PEI_SERVICES, CreateHob) == 52);
static_assert(__builtin_offsetof(EFI_PEI_SERVICES, FfsFindNextVolume) == 56);
// ReportStatusCode is slot 16: 24 + 4 * 16 = 88.
static_assert(__builtin_offsetof(EFI_PEI_SERVICES, ReportStatusCode) == 88);
static_assert(__builtin_offsetof(EFI_PEI_SERVICES, CpuIo) == 96);
static_assert(__builtin_offsetof(EFI_PEI_SERVICES, FfsFindFileByName) == 104);
static_assert(__builtin_offsetof(EFI_PEI_SERVICES, FreePages) == 132);
// 24 header bytes and 28 slots of 4 bytes: 24 + 112 = 136.
static_assert(sizeof(EFI_PEI_SERVICES) == 136);

using EFI_PEIM_ENTRY_POINT2 = EFI_STATUS(EFIAPI *)(EFI_PEI_FILE_HANDLE FileHandle,
                                                   CONST EFI_PEI_SERVICES **PeiServices);
using EFI_PEIM_NOTIFY_ENTRY_POINT = EFI_STATUS(EFIAPI *)(EFI_PEI_SERVICES **PeiServices,
                                                         EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi);

inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_PPI = 0x00000010;
// Callback notifications run as soon as the PPI is installed, while dispatch ones wait for the PEI
// dispatcher; a callback may therefore run inside another module's install call.
inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK = 0x00000020;
inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH = 0x00000040;
// Descriptor lists carry no count: the last entry is marked by this bit, combined with its kind. A
// list of one callback notification has Flags 0x80000020; without the bit the Foundation would
// read on past the array.
inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST = 0x80000000;

struct EFI_PEI_PPI_DESCRIPTOR {
  UINTN Flags;
  // Not const, so pointing it at one of the constexpr GUIDs takes a const_cast, and nothing may
  // then write through it.
  EFI_GUID *Guid;
  VOID *Ppi;
};
static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 12);

// Shares the first 8 bytes with EFI_PEI_PPI_DESCRIPTOR. Only the kind bits in Flags tell whether
// the last word is a function to call or an interface pointer.
struct EFI_PEI_NOTIFY_DESCRIPTOR {
  UINTN Flags;
  EFI_GUID *Guid;
  // The function receives a non-const EFI_PEI_SERVICES **. C++ does not convert that implicitly to
  // the CONST form the services expect, so it needs a cast before it is passed on.
  EFI_PEIM_NOTIFY_ENTRY_POINT Notify;
};
static_assert(sizeof(EFI_PEI_NOTIFY_DESCRIPTOR) == 12);
static_assert(__builtin_offsetof(EFI_PEI_NOTIFY_DESCRIPTOR, Notify) == 8);

// HOBs (PI volume 3).
inline constexpr UINT16 EFI_HOB_TYPE_HANDOFF = 0x0001;
inline constexpr UINT16 EFI_HOB_TYPE_MEMORY_ALLOCATION = 0x0002;
inline constexpr UINT16 EFI_HOB_TYPE_RESOURCE_DESCRIPTOR = 0x0003;
inline constexpr UINT16 EFI_HOB_TYPE_GUID_EXTENSION = 0x0004;
inline constexpr UINT16 EFI_HOB_TYPE_MEMORY_POOL = 0x0007;
inline constexpr UINT16 EFI_HOB_TYPE_UNUSED = 0xFFFE;
// Ends a walk through the list; a reader must test for it before stepping on by HobLength.
inline constexpr UINT16 EFI_HOB_TYPE_END_OF_HOB_LIST = 0xFFFF;
inline constexpr UINT32 EFI_HOB_HANDOFF_TABLE_VERSION = 0x0009;

struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  // Length of the whole HOB, this header included, and the step to the next one. HOBs start on
  // 8-byte boundaries, so a GUID HOB with 5 data bytes takes 24 + 5 = 29, rounded up to 32. The
  // exact data size is then no longer visible in the header.
  UINT16 HobLength;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8);

struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  // Tells readers how to interpret the bytes that start at offset 24; HobType alone only says that
  // a GUID is present.
  EFI_GUID Name;
  // The GUID-specific data follows.
};
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24 && __builtin_offsetof(EFI_HOB_GUID_TYPE, Name) == 8);

// The PHIT HOB: the memory the HOB producer phase owns, and the HOB list in it.
struct EFI_HOB_HANDOFF_INFO_TABLE {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  EFI_BOOT_MODE BootMode;
  // Addresses in HOBs are 64 bits wide even on IA-32, because later phases may run in 64-bit mode.
  // Code here must narrow them explicitly to make a pointer.
  EFI_PHYSICAL_ADDRESS EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiEndOfHobList;
};
static_assert(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) == 56 &&
              __builtin_offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiFreeMemoryTop) == 32);

struct EFI_HOB_MEMORY_ALLOCATION_HEADER {
  EFI_GUID Name;  // zero, or what the memory holds (the stack, a module)
  EFI_PHYSICAL_ADDRESS MemoryBaseAddress;
  UINT64 MemoryLength;
  EFI_MEMORY_TYPE MemoryType;
  // Explicit padding from 36 to 40. With UINT64 aligned to 4 bytes, as GCC and Clang do for 32-bit
  // System V targets, the structure would otherwise end at 36.
  UINT8 Reserved[4];
};
static_assert(sizeof(EFI_HOB_MEMORY_ALLOCATION_HEADER) == 40);
struct EFI_HOB_MEMORY_ALLOCATION {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_HOB_MEMORY_ALLOCATION_HEADER AllocDescriptor;
};
static_assert(sizeof(EFI_HOB_MEMORY_ALLOCATION) == 48 &&
              __builtin_offsetof(EFI_HOB_MEMORY_ALLOCATION, AllocDescriptor.MemoryBaseAddress) == 24);

using EFI_RESOURCE_TYPE = UINT32;
using EFI_RESOURCE_ATTRIBUTE_TYPE = UINT32;
inline constexpr EFI_RESOURCE_TYPE EFI_RESOURCE_SYSTEM_MEMORY = 0x00000000;
// The attributes are separate bits to be combined: present, initialized and tested memory has 0x7.
inline constexpr EFI_RESOURCE_ATTRIBUTE_TYPE EFI_RESOURCE_ATTRIBUTE_PRESENT = 0x00000001;
inline constexpr EFI_RESOURCE_ATTRIBUTE_TYPE EFI_RESOURCE_ATTRIBUTE_INITIALIZED = 0x00000002;
inline constexpr EFI_RESOURCE_ATTRIBUTE_TYPE EFI_RESOURCE_ATTRIBUTE_TESTED = 0x00000004;
struct EFI_HOB_RESOURCE_DESCRIPTOR {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Owner;
  EFI_RESOURCE_TYPE ResourceType;
  EFI_RESOURCE_ATTRIBUTE_TYPE ResourceAttribute;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  UINT64 ResourceLength;
};
static_assert(sizeof(EFI_HOB_RESOURCE_DESCRIPTOR) == 48 &&
              __builtin_offsetof(EFI_HOB_RESOURCE_DESCRIPTOR, PhysicalStart) == 32);

// A memory pool HOB is its header, then the pool's bytes.
struct EFI_HOB_MEMORY_POOL {
  EFI_HOB_GENERIC_HEADER Header;
};
static_assert(sizeof(EFI_HOB_MEMORY_POOL) == 8);

// Page counts are in units of 4 KiB, so 3 pages are 0x3000 bytes.
inline constexpr UINTN EFI_PAGE_SIZE = 0x1000;

// Status codes (PI volume 3).
struct EFI_STATUS_CODE_DATA {
  // Size of this header, 20, and the distance from its start to the extended data.
  UINT16 HeaderSize;
  // Counts only the bytes after the header: a 512-byte block has HeaderSize 20 and Size 492.
  UINT16 Size;
  EFI_GUID Type;
  // Size bytes of extended data follow.
};
static_assert(sizeof(EFI_STATUS_CODE_DATA) == 20 && __builtin_offsetof(EFI_STATUS_CODE_DATA, Type) == 4);

inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_CODE = 0x00000002;
inline constexpr EFI_STATUS_CODE_TYPE EFI_DEBUG_CODE = 0x00000003;
// A severity, combined with a code type in the low bits: with EFI_ERROR_CODE it gives 0x90000002.
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_UNRECOVERED = 0x90000000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SOFTWARE_DXE_BS_DRIVER = 0x03050000;
// An operation number for the low 16 bits of a value; the class and subclass fill the upper half.
// Combined with EFI_SOFTWARE_DXE_BS_DRIVER it gives 0x03050007.
inline constexpr EFI_STATUS_CODE_VALUE EFI_SW_EC_ILLEGAL_SOFTWARE_STATE = 0x00000007;
inline constexpr EFI_STATUS_CODE_VALUE EFI_DC_UNSPECIFIED = 0x00000000;

// The IA-32 descriptor-table register image that SIDT stores.
#pragma pack(push, 1)
struct IA32_DESCRIPTOR {
  // Offset of the last valid byte of the table, so one less than its size.
  UINT16 Limit;
  // Must sit at offset 2, directly after Limit, hence the packing; natural alignment would move it
  // to 4 and the base would be read wrongly. In PEI the 4 bytes just below this address hold the
  // services pointer.
  UINTN Base;
};
#pragma pack(pop)
// SIDT writes exactly 6 bytes in 32-bit mode, so a smaller structure would be overrun.
static_assert(sizeof(IA32_DESCRIPTOR) == 6);
