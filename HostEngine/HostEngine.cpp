/*
 * Runs the module's own C functions natively in a 32-bit process against the Foundation, with
 * guest addresses being plain host pointers. Control crosses in both directions through
 * type-checked tables: HostEngine::Call finds a module function by its address and unpacks
 * argument words into its C parameters, while the service entries handed to the platform pack
 * their C arguments into words for Foundation::Serve. Those entries find their engine through the
 * static active_, which Call sets before the function runs and puts back afterwards. The asserts
 * at the top tie the Foundation's layout constants to the module's PI declarations, so a mismatch
 * stops the build.
 */
#include "HostEngine/HostEngine.h"

#include <cstddef>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

#include "DebugLevelPei/DebugLevelPei.h"
#include "Guid/DebugLevel.h"
#include "Library/BaseLib.h"
#include "Library/DebugLib.h"
#include "Guid/MemoryAllocationHob.h"
#include "Ppi/CpuIo.h"
#include "Ppi/MemoryDiscovered.h"
#include "Ppi/PciCfg2.h"
#include "Ppi/ReadOnlyVariable2.h"
#include "Ppi/ReportStatusCodeHandler.h"
#include "Ppi/StatusCode.h"

// Pointers travel as uint32_t words throughout, and the PI offsets checked below hold only with
// 4-byte pointers.
static_assert(sizeof(void *) == 4, "the host engine runs the module's sources in a 32-bit process");

namespace sim {
namespace {

// The Foundation lays out the PI structures by byte offsets of its own; here,
// where the module's declarations are seen too, each one must agree.
constexpr Guid GuidBytes(const EFI_GUID &guid) {
  // Copied field by field, since a constant expression cannot reinterpret one GUID type as the
  // other; this is what lets the GUID asserts below run at compile time.
  return MakeGuid(guid.Data1, guid.Data2, guid.Data3,
                  {guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                   guid.Data4[6], guid.Data4[7]});
}
static_assert(abi::PeiServicesSignature == PEI_SERVICES_SIGNATURE);
static_assert(abi::PeiServicesRevision == PEI_SERVICES_REVISION);
static_assert(abi::PeiServicesHeaderSize == sizeof(EFI_TABLE_HEADER));
static_assert(abi::PeiServicesTableSize == sizeof(EFI_PEI_SERVICES));
static_assert(abi::PeiServicesCrc32Offset == offsetof(EFI_TABLE_HEADER, CRC32));
// CpuIo and PciCfg are pointers to PPIs, not functions, so they have no row in Entries and their
// offsets are checked here; the offsets of the service functions are checked in ServiceEntry.
static_assert(abi::slot::CpuIo == offsetof(EFI_PEI_SERVICES, CpuIo));
static_assert(abi::slot::PciCfg == offsetof(EFI_PEI_SERVICES, PciCfg));
static_assert(abi::RscHandlerPpiSize == sizeof(EFI_PEI_RSC_HANDLER_PPI));
static_assert(abi::CpuIoPpiSize == sizeof(EFI_PEI_CPU_IO_PPI));
static_assert(abi::PciCfgPpiSize == sizeof(EFI_PEI_PCI_CFG2_PPI));
static_assert(abi::slot::PciCfgSegment == offsetof(EFI_PEI_PCI_CFG2_PPI, Segment));
static_assert(abi::CpuIoWidthFifoUint8 == EfiPeiCpuIoWidthFifoUint8 && abi::CpuIoWidthFillUint8 == EfiPeiCpuIoWidthFillUint8 &&
              abi::CpuIoWidthMaximum == EfiPeiCpuIoWidthMaximum && abi::PciCfgWidthMaximum == EfiPeiPciCfgWidthMaximum);
// Both descriptor kinds have one size, so a single stride walks a list of either.
static_assert(abi::DescriptorSize == sizeof(EFI_PEI_PPI_DESCRIPTOR));
static_assert(abi::DescriptorSize == sizeof(EFI_PEI_NOTIFY_DESCRIPTOR));
// A 4-byte flags word comes first, then two 4-byte pointers: hence 4 and 8, the same for a PPI and
// for a notification.
static_assert(offsetof(EFI_PEI_PPI_DESCRIPTOR, Guid) == 4 && offsetof(EFI_PEI_PPI_DESCRIPTOR, Ppi) == 8);
static_assert(offsetof(EFI_PEI_NOTIFY_DESCRIPTOR, Guid) == 4 && offsetof(EFI_PEI_NOTIFY_DESCRIPTOR, Notify) == 8);
static_assert(abi::DescriptorPpi == EFI_PEI_PPI_DESCRIPTOR_PPI);
static_assert(abi::DescriptorNotifyCallback == EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK);
static_assert(abi::DescriptorNotifyDispatch == EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH);
static_assert(abi::DescriptorTerminateList == EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST);
static_assert(abi::VariablePpiSize == sizeof(EFI_PEI_READ_ONLY_VARIABLE2_PPI));
static_assert(abi::FileInfoSize == sizeof(EFI_FV_FILE_INFO) && abi::FileInfo2Size == sizeof(EFI_FV_FILE_INFO2));
static_assert(abi::FileInfoType == offsetof(EFI_FV_FILE_INFO, FileType) &&
              abi::FileInfoAttributes == offsetof(EFI_FV_FILE_INFO, FileAttributes) &&
              abi::FileInfoBuffer == offsetof(EFI_FV_FILE_INFO, Buffer) &&
              abi::FileInfoBufferSize == offsetof(EFI_FV_FILE_INFO, BufferSize));
// The second version of the structure keeps these offsets and adds the authentication status, so
// the constants of the first serve for both.
static_assert(abi::FileInfoAttributes == offsetof(EFI_FV_FILE_INFO2, FileAttributes) &&
              abi::FileInfoBufferSize == offsetof(EFI_FV_FILE_INFO2, BufferSize) &&
              abi::FileInfo2AuthenticationStatus == offsetof(EFI_FV_FILE_INFO2, AuthenticationStatus));
static_assert(abi::VolumeInfoSize == sizeof(EFI_FV_INFO) && abi::VolumeInfoFormat == offsetof(EFI_FV_INFO, FvFormat) &&
              abi::VolumeInfoName == offsetof(EFI_FV_INFO, FvName) && abi::VolumeInfoStart == offsetof(EFI_FV_INFO, FvStart) &&
              abi::VolumeInfoSizeField == offsetof(EFI_FV_INFO, FvSize));
static_assert(abi::HobTypeHandoff == EFI_HOB_TYPE_HANDOFF);
static_assert(abi::HobTypeMemoryAllocation == EFI_HOB_TYPE_MEMORY_ALLOCATION);
static_assert(abi::HobTypeResourceDescriptor == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR);
static_assert(abi::HobTypeGuidExtension == EFI_HOB_TYPE_GUID_EXTENSION);
static_assert(abi::HobTypeMemoryPool == EFI_HOB_TYPE_MEMORY_POOL);
static_assert(abi::HobTypeUnused == EFI_HOB_TYPE_UNUSED);
static_assert(abi::HobTypeEndOfList == EFI_HOB_TYPE_END_OF_HOB_LIST);
static_assert(abi::HandoffHobSize == sizeof(EFI_HOB_HANDOFF_INFO_TABLE));
static_assert(abi::HandoffHobVersion == EFI_HOB_HANDOFF_TABLE_VERSION);
static_assert(abi::HandoffBootMode == offsetof(EFI_HOB_HANDOFF_INFO_TABLE, BootMode));
static_assert(abi::HandoffMemoryTop == offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiMemoryTop));
static_assert(abi::HandoffMemoryBottom == offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiMemoryBottom));
static_assert(abi::HandoffFreeMemoryTop == offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiFreeMemoryTop));
static_assert(abi::HandoffFreeMemoryBottom == offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiFreeMemoryBottom));
static_assert(abi::HandoffEndOfHobList == offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList));
static_assert(abi::MemoryAllocationHobSize == sizeof(EFI_HOB_MEMORY_ALLOCATION));
static_assert(abi::AllocationName == offsetof(EFI_HOB_MEMORY_ALLOCATION, AllocDescriptor.Name));
static_assert(abi::AllocationBase == offsetof(EFI_HOB_MEMORY_ALLOCATION, AllocDescriptor.MemoryBaseAddress));
static_assert(abi::AllocationLength == offsetof(EFI_HOB_MEMORY_ALLOCATION, AllocDescriptor.MemoryLength));
static_assert(abi::AllocationType == offsetof(EFI_HOB_MEMORY_ALLOCATION, AllocDescriptor.MemoryType));
static_assert(abi::ResourceDescriptorHobSize == sizeof(EFI_HOB_RESOURCE_DESCRIPTOR));
static_assert(abi::ResourceOwner == offsetof(EFI_HOB_RESOURCE_DESCRIPTOR, Owner));
static_assert(abi::ResourceType == offsetof(EFI_HOB_RESOURCE_DESCRIPTOR, ResourceType));
static_assert(abi::ResourceAttribute == offsetof(EFI_HOB_RESOURCE_DESCRIPTOR, ResourceAttribute));
static_assert(abi::ResourceStart == offsetof(EFI_HOB_RESOURCE_DESCRIPTOR, PhysicalStart));
static_assert(abi::ResourceLength == offsetof(EFI_HOB_RESOURCE_DESCRIPTOR, ResourceLength));
static_assert(abi::ResourceSystemMemory == EFI_RESOURCE_SYSTEM_MEMORY);
// Present, initialized and tested are the bits 1, 2 and 4, so the constant is 7.
static_assert(abi::ResourcePresentInitializedTested ==
              (EFI_RESOURCE_ATTRIBUTE_PRESENT | EFI_RESOURCE_ATTRIBUTE_INITIALIZED | EFI_RESOURCE_ATTRIBUTE_TESTED));
static_assert(abi::PageSize == EFI_PAGE_SIZE);
static_assert(abi::EfiBootServicesData == EfiBootServicesData && abi::EfiConventionalMemory == EfiConventionalMemory);
// Samples on both sides of the rule: EfiACPIMemoryNVS is directly followed by EfiMemoryMappedIO in
// the enumeration, which pins the upper edge, and EfiConventionalMemory is a refused value in
// between.
static_assert(abi::AllocatableType(EfiReservedMemoryType) && abi::AllocatableType(EfiACPIMemoryNVS) &&
              !abi::AllocatableType(EfiConventionalMemory) && !abi::AllocatableType(EfiMemoryMappedIO));
static_assert(abi::ResetCold == EfiResetCold && abi::ResetPlatformSpecific == EfiResetPlatformSpecific);
static_assert(abi::HobHeaderSize == sizeof(EFI_HOB_GENERIC_HEADER));
static_assert(abi::StatusCodeDataHeaderSize == sizeof(EFI_STATUS_CODE_DATA));
// Error codes carry the top bit of a native word, which is bit 31 here: EFI_INVALID_PARAMETER is
// 0x80000002. A 64-bit build would put it at bit 63.
static_assert(efi::Success == EFI_SUCCESS && efi::InvalidParameter == EFI_INVALID_PARAMETER &&
              efi::Unsupported == EFI_UNSUPPORTED && efi::BufferTooSmall == EFI_BUFFER_TOO_SMALL &&
              efi::OutOfResources == EFI_OUT_OF_RESOURCES && efi::NotFound == EFI_NOT_FOUND &&
              efi::ErrorBit == EFI_ERROR_BIT);
static_assert(ReadOnlyVariable2PpiGuid == GuidBytes(gEfiPeiReadOnlyVariable2PpiGuid));
// The leading :: picks the module's global GUID; without it the name would find the one in sim,
// and the assert would compare that with itself.
static_assert(DebugLevelVariableGuid == GuidBytes(::DebugLevelVariableGuid));
static_assert(support::ProgressCodePpiGuid == GuidBytes(gEfiPeiStatusCodePpiGuid));
static_assert(support::RscHandlerPpiGuid == GuidBytes(gEfiPeiRscHandlerPpiGuid));
static_assert(support::MemoryDiscoveredPpiGuid == GuidBytes(gEfiPeiMemoryDiscoveredPpiGuid));
static_assert(support::PciCfg2PpiGuid == GuidBytes(gEfiPciCfg2PpiGuid));
static_assert(support::MemoryAllocStackGuid == GuidBytes(gEfiHobMemoryAllocStackGuid));

constexpr uint32_t RamSize = 0x10000;
constexpr uint32_t BulkSize = 0x400000;  // room for three strings past AsciiStrLen's limit
constexpr uint32_t NullPage = 0x1000;  // reads and writes here fail, as they would fault

// One argument as a 32-bit word. Pointers need their own branch because they convert only through
// uintptr_t; integers widen by their own signedness, so a UINT8 of 0xFF becomes 0x000000FF.
template <typename T>
uint32_t Word(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return uint32_t(reinterpret_cast<uintptr_t>(value));
  } else {
    return uint32_t(value);
  }
}
// The inverse of Word. A parameter narrower than a word keeps the low bits: 0x1FF as a UINT8 is
// 0xFF.
template <typename T>
T FromWord(uint32_t word) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<T>(uintptr_t(word));
  } else {
    return T(word);
  }
}
template <typename F>
GuestAddress Address(F function) {
  return uint32_t(reinterpret_cast<uintptr_t>(function));
}

// Stack words a cdecl argument takes: a UINT8 still fills a whole word, a UINT64 fills two. Larger
// types do not occur, as ServiceEntry asserts.
template <typename T>
constexpr unsigned WordsOf() {
  return sizeof(T) <= 4 ? 1 : 2;
}
// Appends value at index at and moves at past it, by one word or two.
template <typename T>
void PutWords(uint32_t *words, size_t &at, T value) {
  if constexpr (sizeof(T) == 8) {
    // The low half goes first, as IA-32 lays it on the stack: 0x1122334455667788 gives 0x55667788,
    // then 0x11223344.
    const uint64_t wide = uint64_t(value);
    words[at++] = uint32_t(wide);
    words[at++] = uint32_t(wide >> 32);
  } else {
    words[at++] = Word(value);
  }
}

// The entry of service S, of exactly its PI type F: the Foundation gets the
// cdecl arguments as words, a UINT64 as two. F's slot must sit at PiOffset
// in its PI table. A member that returns a value other than EFI_STATUS
// returns the Foundation's answer in its type.
template <Service S, typename F, size_t PiOffset>
struct ServiceEntry;
// Takes the function pointer type apart into its result and parameters. A type that is not such a
// pointer matches only the undefined primary template and does not compile.
template <Service S, typename Result, typename... Parameters, size_t PiOffset>
struct ServiceEntry<S, Result (*)(Parameters...), PiOffset> {
  // For example CpuIoMemRead: two pointers, a width, a UINT64 address, a count and a buffer make 1
  // + 1 + 1 + 2 + 1 + 1 = 7 words.
  static_assert(ArgumentWords(S) == (WordsOf<Parameters>() + ... + 0), "one argument word per 4 bytes of PI parameter");
  static_assert(((sizeof(Parameters) <= 4 || sizeof(Parameters) == 8) && ...), "every PI parameter is one or two words");
  // The entry is placed by the Foundation's offset but typed by this table's row, so a
  // disagreement would let the module call one service through the type of another.
  static_assert(InfoOf(S).offset == PiOffset, "the Foundation publishes the entry at its PI offset");
  static_assert(ReturnsWide(S) == std::is_same_v<Result, UINT64>, "a UINT64 result takes its high word from EDX");

  static Result EFIAPI Serve(Parameters... arguments) {
    // The spare element keeps the array from having length zero should a service take no
    // arguments; the span passed on leaves it out.
    uint32_t words[ArgumentWords(S) + 1] = {};
    size_t at = 0;
    (PutWords(words, at, arguments), ...);
    // An entry has the bare PI signature, with no room for an engine pointer, so it looks up the
    // active engine at each call. One must therefore be active whenever the module calls a
    // service.
    Foundation &platform = HostEngine::Active()->Platform();
    const uint32_t status = platform.Serve(S, std::span<const uint32_t>(words, ArgumentWords(S)));
    if constexpr (std::is_same_v<Result, UINT64>) {
      // ResultHigh belongs to the Serve call just made, so it is read after it. The cast comes
      // before the shift because shifting a 32-bit value by 32 is undefined; a high word of 1 and
      // a status of 2 give 0x100000002.
      return Result(uint64_t(platform.ResultHigh()) << 32 | status);
    } else if constexpr (!std::is_void_v<Result>) {
      // Narrow results keep the low bits, so IoRead8 returns the low byte of the answer. Void
      // services fall through both branches and drop the status.
      return Result(status);
    }
  }
  static GuestAddress Entry() {
    // The initialization has no cast, so it fails to compile if Serve's signature or calling
    // convention differs from the PI type; Address would accept any function.
    Result (*const entry)(Parameters...) = &Serve;  // the PI type, exactly
    return Address(entry);
  }
};

// Holds a function that yields the address, not the address itself: turning a pointer into an
// integer is not a constant expression, and the table is constexpr.
struct EntryRow {
  Service service;
  GuestAddress (*entry)();
};
// Names the service once for both the row and the template, so the two cannot drift apart; the
// offset comes from the PI table that holds the member.
#define SERVICE_ENTRY(service, type, table, member) \
  EntryRow { Service::service, &ServiceEntry<Service::service, type, offsetof(table, member)>::Entry }
#define PEI_SERVICE(service, type) SERVICE_ENTRY(service, type, EFI_PEI_SERVICES, service)
// Takes the member apart from the service name, because the general accessors are nested
// (Mem.Read) while the others carry the service's own name.
#define CPU_IO(service, type, member) SERVICE_ENTRY(service, type, EFI_PEI_CPU_IO_PPI, member)
// Rows follow the order of the Service enumeration; a new service needs its row at the matching
// place.
constexpr EntryRow Entries[] = {
    PEI_SERVICE(InstallPpi, EFI_PEI_INSTALL_PPI),
    PEI_SERVICE(ReInstallPpi, EFI_PEI_REINSTALL_PPI),
    PEI_SERVICE(LocatePpi, EFI_PEI_LOCATE_PPI),
    PEI_SERVICE(NotifyPpi, EFI_PEI_NOTIFY_PPI),
    PEI_SERVICE(GetBootMode, EFI_PEI_GET_BOOT_MODE),
    PEI_SERVICE(SetBootMode, EFI_PEI_SET_BOOT_MODE),
    PEI_SERVICE(GetHobList, EFI_PEI_GET_HOB_LIST),
    PEI_SERVICE(CreateHob, EFI_PEI_CREATE_HOB),
    PEI_SERVICE(FfsFindNextVolume, EFI_PEI_FFS_FIND_NEXT_VOLUME2),
    PEI_SERVICE(FfsFindNextFile, EFI_PEI_FFS_FIND_NEXT_FILE2),
    PEI_SERVICE(FfsFindSectionData, EFI_PEI_FFS_FIND_SECTION_DATA2),
    PEI_SERVICE(InstallPeiMemory, EFI_PEI_INSTALL_PEI_MEMORY),
    PEI_SERVICE(AllocatePages, EFI_PEI_ALLOCATE_PAGES),
    PEI_SERVICE(AllocatePool, EFI_PEI_ALLOCATE_POOL),
    PEI_SERVICE(CopyMem, EFI_PEI_COPY_MEM),
    PEI_SERVICE(SetMem, EFI_PEI_SET_MEM),
    PEI_SERVICE(ReportStatusCode, EFI_PEI_REPORT_STATUS_CODE),
    PEI_SERVICE(ResetSystem, EFI_PEI_RESET_SYSTEM),
    PEI_SERVICE(FfsFindFileByName, EFI_PEI_FFS_FIND_BY_NAME),
    PEI_SERVICE(FfsGetFileInfo, EFI_PEI_FFS_GET_FILE_INFO),
    PEI_SERVICE(FfsGetVolumeInfo, EFI_PEI_FFS_GET_VOLUME_INFO),
    PEI_SERVICE(RegisterForShadow, EFI_PEI_REGISTER_FOR_SHADOW),
    PEI_SERVICE(FindSectionData3, EFI_PEI_FFS_FIND_SECTION_DATA3),
    PEI_SERVICE(FfsGetFileInfo2, EFI_PEI_FFS_GET_FILE_INFO2),
    PEI_SERVICE(ResetSystem2, EFI_PEI_RESET2_SYSTEM),
    PEI_SERVICE(FreePages, EFI_PEI_FREE_PAGES),
    SERVICE_ENTRY(GetVariable, EFI_PEI_GET_VARIABLE2, EFI_PEI_READ_ONLY_VARIABLE2_PPI, GetVariable),
    SERVICE_ENTRY(NextVariableName, EFI_PEI_GET_NEXT_VARIABLE_NAME2, EFI_PEI_READ_ONLY_VARIABLE2_PPI,
                  NextVariableName),
    SERVICE_ENTRY(RscRegister, EFI_PEI_RSC_HANDLER_REGISTER, EFI_PEI_RSC_HANDLER_PPI, Register),
    SERVICE_ENTRY(RscUnregister, EFI_PEI_RSC_HANDLER_UNREGISTER, EFI_PEI_RSC_HANDLER_PPI, Unregister),
    CPU_IO(CpuIoMemRead, EFI_PEI_CPU_IO_PPI_IO_MEM, Mem.Read),
    CPU_IO(CpuIoMemWrite, EFI_PEI_CPU_IO_PPI_IO_MEM, Mem.Write),
    CPU_IO(CpuIoIoRead, EFI_PEI_CPU_IO_PPI_IO_MEM, Io.Read),
    CPU_IO(CpuIoIoWrite, EFI_PEI_CPU_IO_PPI_IO_MEM, Io.Write),
    CPU_IO(IoRead8, EFI_PEI_CPU_IO_PPI_IO_READ8, IoRead8),
    CPU_IO(IoRead16, EFI_PEI_CPU_IO_PPI_IO_READ16, IoRead16),
    CPU_IO(IoRead32, EFI_PEI_CPU_IO_PPI_IO_READ32, IoRead32),
    CPU_IO(IoRead64, EFI_PEI_CPU_IO_PPI_IO_READ64, IoRead64),
    CPU_IO(IoWrite8, EFI_PEI_CPU_IO_PPI_IO_WRITE8, IoWrite8),
    CPU_IO(IoWrite16, EFI_PEI_CPU_IO_PPI_IO_WRITE16, IoWrite16),
    CPU_IO(IoWrite32, EFI_PEI_CPU_IO_PPI_IO_WRITE32, IoWrite32),
    CPU_IO(IoWrite64, EFI_PEI_CPU_IO_PPI_IO_WRITE64, IoWrite64),
    CPU_IO(MemRead8, EFI_PEI_CPU_IO_PPI_MEM_READ8, MemRead8),
    CPU_IO(MemRead16, EFI_PEI_CPU_IO_PPI_MEM_READ16, MemRead16),
    CPU_IO(MemRead32, EFI_PEI_CPU_IO_PPI_MEM_READ32, MemRead32),
    CPU_IO(MemRead64, EFI_PEI_CPU_IO_PPI_MEM_READ64, MemRead64),
    CPU_IO(MemWrite8, EFI_PEI_CPU_IO_PPI_MEM_WRITE8, MemWrite8),
    CPU_IO(MemWrite16, EFI_PEI_CPU_IO_PPI_MEM_WRITE16, MemWrite16),
    CPU_IO(MemWrite32, EFI_PEI_CPU_IO_PPI_MEM_WRITE32, MemWrite32),
    CPU_IO(MemWrite64, EFI_PEI_CPU_IO_PPI_MEM_WRITE64, MemWrite64),
    SERVICE_ENTRY(PciCfgRead, EFI_PEI_PCI_CFG2_PPI_IO, EFI_PEI_PCI_CFG2_PPI, Read),
    SERVICE_ENTRY(PciCfgWrite, EFI_PEI_PCI_CFG2_PPI_IO, EFI_PEI_PCI_CFG2_PPI, Write),
    SERVICE_ENTRY(PciCfgModify, EFI_PEI_PCI_CFG2_PPI_RW, EFI_PEI_PCI_CFG2_PPI, Modify),
};
#undef CPU_IO
#undef PEI_SERVICE
#undef SERVICE_ENTRY

static_assert(OneRowPerService(Entries), "every service has its entry, in the order of the enumeration");

// Describes this process as a platform: the two buffers become its memory regions, at their host
// addresses, and each service gets the address of its typed entry. The buffers must stay allocated
// while the platform is in use.
GuestPlatform HostPlatform(uint8_t *ram, uint8_t *bulk) {
  GuestPlatform platform;
  platform.ramBase = Address(ram);
  platform.ramSize = RamSize;
  platform.bulkBase = Address(bulk);
  platform.bulkSize = BulkSize;
  for (const EntryRow &row : Entries) platform.serviceEntries[size_t(row.service)] = row.entry();
  return platform;
}

// The module's functions a platform calls, each called through its own type
// with its parameters taken from the argument words.
constexpr size_t MaxWords = 32;
using Words = std::span<const uint32_t, MaxWords>;

template <typename F, F Function>
struct TypedCall;
// One word feeds one parameter, by position, so this fits only functions whose parameters are at
// most 4 bytes wide; a UINT64 would need two words, as PutWords gives it.
template <typename Result, typename... Parameters, Result (*Function)(Parameters...)>
struct TypedCall<Result (*)(Parameters...), Function> {
  static uint32_t Call(Words words) {
    // The lambda exists to deduce the indices: for two parameters Index is 0, 1 and the call
    // becomes Function(words[0], words[1]), each converted to its parameter's type. It runs at
    // once.
    return [&]<size_t... Index>(std::index_sequence<Index...>) -> uint32_t {
      if constexpr (std::is_void_v<Result>) {
        Function(FromWord<Parameters>(words[Index])...);
        // There is no result to hand back, but Call must still tell that the function ran, so it
        // gets 0.
        return 0;
      } else {
        return uint32_t(Function(FromWord<Parameters>(words[Index])...));
      }
    }(std::index_sequence_for<Parameters...>{});
  }
};

// DebugPrint takes what its format names: it is passed every word, and the
// caller removes them all, as cdecl wants.
uint32_t CallDebugPrint(Words w) {
  // The first two words are the named parameters, the other 30 the variable ones. A 64-bit value
  // in the format reads two neighbouring words, as on a real stack. The list must be as long as
  // MaxWords.
  DebugPrint(w[0], FromWord<CONST CHAR8 *>(w[1]), w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11], w[12],
             w[13], w[14], w[15], w[16], w[17], w[18], w[19], w[20], w[21], w[22], w[23], w[24], w[25], w[26], w[27],
             w[28], w[29], w[30], w[31]);
  return 0;
}

using DebugAssertFunction = VOID(EFIAPI *)(CONST CHAR8 *, UINTN, CONST CHAR8 *);
using AsciiStrLenFunction = UINTN(EFIAPI *)(CONST CHAR8 *);

// A module function as Call needs it: address to recognize it by, call to run it from argument
// words. The address is computed at run time for the same reason as in EntryRow.
struct Callee {
  GuestAddress (*address)();
  uint32_t (*call)(Words);
};
template <auto Function>
GuestAddress AddressOf() {
  return Address(Function);
}

// The routine, checked to be the one whose export the function is named by:
// a row that calls another function does not compile.
consteval Routine Exporting(Routine routine, std::string_view function) {
  // In a consteval function a throw that is reached is a compile error, which is how the mismatch
  // is reported.
  if (ExportName(routine) != function) throw "the row's function is not the one its routine exports";
  return routine;
}

// The module's function of each exported routine, called through its type.
struct RoutineRow {
  Routine routine;
  Callee callee;
};
// The type in braces around &function makes a wrong signature fail to compile, and #function gives
// Exporting the name to compare. A call argument with a comma between template arguments must come
// in parentheses, or the preprocessor splits it.
#define ROUTINE(routine, function, type, call) \
  RoutineRow { Exporting(Routine::routine, #function), {&AddressOf<type{&function}>, call} }
constexpr RoutineRow Routines[] = {
    ROUTINE(EntryPoint, DebugLevelPeimEntry, EFI_PEIM_ENTRY_POINT2,
            (&TypedCall<EFI_PEIM_ENTRY_POINT2, &DebugLevelPeimEntry>::Call)),
    ROUTINE(DebugPrint, DebugPrint, decltype(&DebugPrint), &CallDebugPrint),
    ROUTINE(DebugAssert, DebugAssert, DebugAssertFunction, (&TypedCall<DebugAssertFunction, &DebugAssert>::Call)),
    ROUTINE(AsciiStrLen, AsciiStrLen, AsciiStrLenFunction, (&TypedCall<AsciiStrLenFunction, &AsciiStrLen>::Call)),
};
#undef ROUTINE
// RoutineAddress indexes the table by the enumeration's value, so a row out of place would give
// another routine's address.
static_assert(support::OneRowEach(Routines, &RoutineRow::routine),
              "every exported routine has its function, in the order of the enumeration");

// The notification the module's descriptor names: called, but not exported.
constexpr Callee Notification{&AddressOf<EFI_PEIM_NOTIFY_ENTRY_POINT{&OnReadOnlyVariable2Installed}>,
                              &TypedCall<EFI_PEIM_NOTIFY_ENTRY_POINT, &OnReadOnlyVariable2Installed>::Call};

}  // namespace

// Guest memory without translation: a guest address is a host pointer in this process, so the
// Foundation and the module see the same bytes. Only the numbers of a range are checked, not
// whether it is mapped, so callers must pass mapped ranges.
class HostEngine::DirectMemory final : public GuestMemory {
 public:
  bool Read(GuestAddress address, void *out, uint32_t size) const override {
    if (!Valid(address, size)) return false;
    std::memcpy(out, reinterpret_cast<const void *>(uintptr_t(address)), size);
    return true;
  }
  bool Write(GuestAddress address, const void *in, uint32_t size) override {
    if (!Valid(address, size)) return false;
    // Source and destination lie in one address space and may overlap, which memmove allows.
    std::memmove(reinterpret_cast<void *>(uintptr_t(address)), in, size);
    return true;
  }

 private:
  static bool Valid(GuestAddress address, uint32_t size) {
    // The sum is taken in 64 bits so that it cannot wrap: 0xFFFFFFF0 with size 0x10 ends exactly
    // at 4 GiB and passes, with 0x11 it is refused. An address in the first page is refused even
    // for size 0.
    return address >= NullPage && uint64_t(address) + size <= 0x100000000ull;
  }
};

HostEngine *HostEngine::active_ = nullptr;

// Leaves the marker in the stack below the caller's frame.
[[gnu::noinline]] void HostEngine::PaintStack() {
  // The array is gone on return, but its bytes stay just below the caller's frame, where the next
  // call puts its own. A local that the module reads before setting it then tends to show
  // StackMarker instead of leftovers. Inlined, the array would sit in the caller's frame and miss
  // that area.
  uint8_t area[16384];
  std::memset(area, StackMarker, sizeof area);
  asm volatile("" : : "r"(area) : "memory");  // the stores must stay, though nothing here reads them
}

// The parentheses after the RAM array clear it to zero; the bulk array has none.
HostEngine::HostEngine()
    : ram_(new uint8_t[RamSize]()),
      bulk_(new uint8_t[BulkSize]),  // left uncleared: only what is placed there is ever read
      memory_(std::make_unique<DirectMemory>()) {
  // The foundation is given the memory and this engine by reference: through the first it reaches
  // guest data, through the second it can call back into the module.
  foundation_ = std::make_unique<Foundation>(*memory_, *this, HostPlatform(ram_.get(), bulk_.get()));
  foundation_->Reset(PlatformSetup{});
  // The newest engine becomes the active one, so service entries work even outside Call.
  active_ = this;
}

HostEngine::~HostEngine() {
  // Only the active engine clears the pointer: destroying an older engine leaves a newer one
  // active. An engine that was active before is not brought back.
  if (active_ == this) active_ = nullptr;
}

GuestAddress HostEngine::EntryPoint() const { return RoutineAddress(Routine::EntryPoint); }

GuestAddress HostEngine::RoutineAddress(Routine routine) const {
  // A value past the table gives 0, which is no function's address.
  return size_t(routine) < std::size(Routines) ? Routines[size_t(routine)].callee.address() : 0;
}

// Only the module's own functions can be called, each through its type; any
// other address does not return.
std::optional<uint32_t> HostEngine::Call(GuestAddress function, std::span<const uint32_t> arguments) {
  // All refusals happen before active_ or the stack is touched, so a refused call changes nothing.
  if (arguments.size() > MaxWords) return std::nullopt;
  // The notification has no Routine value and so no row in the table; it is compared on its own.
  const Callee *callee = Notification.address() == function ? &Notification : nullptr;
  for (const RoutineRow &row : Routines) {
    if (row.callee.address() == function) callee = &row.callee;
  }
  if (callee == nullptr) return std::nullopt;
  // Words beyond the given arguments are zero. This matters for DebugPrint, which is passed all
  // 32: a format naming more than was supplied prints zeros.
  uint32_t words[MaxWords] = {};
  std::copy(arguments.begin(), arguments.end(), words);
  // Calls can nest: a module function calls a service, and the Foundation may call the module
  // again from there, for instance for a notification. Saving the pointer gives the outer call its
  // engine back when the inner one returns.
  HostEngine *previous = active_;
  active_ = this;
  // Painted last, right before the call, so that little else runs over the marker first.
  PaintStack();
  const uint32_t status = callee->call(Words(words));
  active_ = previous;
  return status;
}

}  // namespace sim
