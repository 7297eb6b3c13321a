#include "HostEngine.h"

#include <cstddef>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

#include "DebugLevelPei.h"
#include "Guid/DebugLevel.h"
#include "Library/BaseLib.h"
#include "Library/DebugLib.h"
#include "Ppi/ReadOnlyVariable2.h"

static_assert(sizeof(void *) == 4, "the host engine runs the module's sources in a 32-bit process");

namespace sim {
namespace {

// The Foundation lays out the PI structures by byte offsets of its own; here,
// where the module's declarations are seen too, each one must agree.
constexpr Guid GuidBytes(const EFI_GUID &guid) {
  return MakeGuid(guid.Data1, guid.Data2, guid.Data3,
                  {guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                   guid.Data4[6], guid.Data4[7]});
}
static_assert(abi::PeiServicesSignature == PEI_SERVICES_SIGNATURE);
static_assert(abi::PeiServicesRevision == PEI_SERVICES_REVISION);
static_assert(abi::PeiServicesHeaderSize == sizeof(EFI_TABLE_HEADER));
static_assert(abi::PeiServicesTableSize == sizeof(EFI_PEI_SERVICES));
static_assert(abi::CpuIoOffset == offsetof(EFI_PEI_SERVICES, CpuIo));
static_assert(abi::PciCfgOffset == offsetof(EFI_PEI_SERVICES, PciCfg));
static_assert(abi::DescriptorSize == sizeof(EFI_PEI_PPI_DESCRIPTOR));
static_assert(abi::DescriptorSize == sizeof(EFI_PEI_NOTIFY_DESCRIPTOR));
static_assert(offsetof(EFI_PEI_PPI_DESCRIPTOR, Guid) == 4 && offsetof(EFI_PEI_PPI_DESCRIPTOR, Ppi) == 8);
static_assert(offsetof(EFI_PEI_NOTIFY_DESCRIPTOR, Guid) == 4 && offsetof(EFI_PEI_NOTIFY_DESCRIPTOR, Notify) == 8);
static_assert(abi::DescriptorPpi == EFI_PEI_PPI_DESCRIPTOR_PPI);
static_assert(abi::DescriptorNotifyCallback == EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK);
static_assert(abi::DescriptorNotifyDispatch == EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH);
static_assert(abi::DescriptorTerminateList == EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST);
static_assert(abi::VariablePpiSize == sizeof(EFI_PEI_READ_ONLY_VARIABLE2_PPI));
static_assert(abi::HobTypeHandoff == EFI_HOB_TYPE_HANDOFF);
static_assert(abi::HobTypeGuidExtension == EFI_HOB_TYPE_GUID_EXTENSION);
static_assert(abi::HobTypeEndOfList == EFI_HOB_TYPE_END_OF_HOB_LIST);
static_assert(abi::HobHeaderSize == sizeof(EFI_HOB_GENERIC_HEADER));
static_assert(abi::StatusCodeDataHeaderSize == sizeof(EFI_STATUS_CODE_DATA));
static_assert(efi::Success == EFI_SUCCESS && efi::InvalidParameter == EFI_INVALID_PARAMETER &&
              efi::Unsupported == EFI_UNSUPPORTED && efi::BufferTooSmall == EFI_BUFFER_TOO_SMALL &&
              efi::OutOfResources == EFI_OUT_OF_RESOURCES && efi::NotFound == EFI_NOT_FOUND &&
              efi::ErrorBit == EFI_ERROR_BIT);
static_assert(ReadOnlyVariable2PpiGuid == GuidBytes(gEfiPeiReadOnlyVariable2PpiGuid));
static_assert(DebugLevelVariableGuid == GuidBytes(::DebugLevelVariableGuid));

constexpr uint32_t RamSize = 0x10000;
constexpr uint32_t BulkSize = 0x400000;  // room for three strings past AsciiStrLen's limit
constexpr uint32_t NullPage = 0x1000;  // reads and writes here fail, as they would fault

template <typename T>
uint32_t Word(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return uint32_t(reinterpret_cast<uintptr_t>(value));
  } else {
    return uint32_t(value);
  }
}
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

// Every slot of EFI_PEI_SERVICES that the Foundation does not serve: a
// cdecl callee may leave the arguments its caller pushed unread.
using EFI_PEI_UNSUPPORTED_SERVICE = EFI_STATUS(EFIAPI *)();

// The entry of service S, of exactly its PI type F: the Foundation gets the
// cdecl arguments as words. F's slot must sit at PiOffset in its PI table.
template <Service S, typename F, size_t PiOffset>
struct ServiceEntry;
template <Service S, typename... Parameters, size_t PiOffset>
struct ServiceEntry<S, EFI_STATUS (*)(Parameters...), PiOffset> {
  static_assert(ArgumentWords(S) == sizeof...(Parameters), "one argument word per PI parameter");
  static_assert(((sizeof(Parameters) <= 4) && ...), "every PI parameter is pushed as one word");
  static_assert(InfoOf(S).offset == PiOffset, "the Foundation publishes the entry at its PI offset");

  static EFI_STATUS EFIAPI Serve(Parameters... arguments) {
    const uint32_t words[] = {Word(arguments)..., 0};
    return HostEngine::Active()->Platform().Serve(S, std::span<const uint32_t>(words, sizeof...(Parameters)));
  }
  static GuestAddress Entry() {
    EFI_STATUS (*const entry)(Parameters...) = &Serve;  // the PI type, exactly
    return Address(entry);
  }
};

struct EntryRow {
  Service service;
  GuestAddress (*entry)();
};
#define SERVICE_ENTRY(service, type, piOffset) \
  EntryRow { Service::service, &ServiceEntry<Service::service, type, piOffset>::Entry }
constexpr EntryRow Entries[] = {
    SERVICE_ENTRY(InstallPpi, EFI_PEI_INSTALL_PPI, offsetof(EFI_PEI_SERVICES, InstallPpi)),
    SERVICE_ENTRY(ReInstallPpi, EFI_PEI_REINSTALL_PPI, offsetof(EFI_PEI_SERVICES, ReInstallPpi)),
    SERVICE_ENTRY(LocatePpi, EFI_PEI_LOCATE_PPI, offsetof(EFI_PEI_SERVICES, LocatePpi)),
    SERVICE_ENTRY(NotifyPpi, EFI_PEI_NOTIFY_PPI, offsetof(EFI_PEI_SERVICES, NotifyPpi)),
    SERVICE_ENTRY(GetBootMode, EFI_PEI_GET_BOOT_MODE, offsetof(EFI_PEI_SERVICES, GetBootMode)),
    SERVICE_ENTRY(SetBootMode, EFI_PEI_SET_BOOT_MODE, offsetof(EFI_PEI_SERVICES, SetBootMode)),
    SERVICE_ENTRY(GetHobList, EFI_PEI_GET_HOB_LIST, offsetof(EFI_PEI_SERVICES, GetHobList)),
    SERVICE_ENTRY(CreateHob, EFI_PEI_CREATE_HOB, offsetof(EFI_PEI_SERVICES, CreateHob)),
    SERVICE_ENTRY(ReportStatusCode, EFI_PEI_REPORT_STATUS_CODE, offsetof(EFI_PEI_SERVICES, ReportStatusCode)),
    SERVICE_ENTRY(GetVariable, EFI_PEI_GET_VARIABLE2, offsetof(EFI_PEI_READ_ONLY_VARIABLE2_PPI, GetVariable)),
    SERVICE_ENTRY(NextVariableName, EFI_PEI_GET_NEXT_VARIABLE_NAME2,
                  offsetof(EFI_PEI_READ_ONLY_VARIABLE2_PPI, NextVariableName)),
    SERVICE_ENTRY(Unsupported, EFI_PEI_UNSUPPORTED_SERVICE, 0),
};
#undef SERVICE_ENTRY

static_assert(OneRowPerService(Entries), "every service has its entry, in the order of the enumeration");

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
template <typename Result, typename... Parameters, Result (*Function)(Parameters...)>
struct TypedCall<Result (*)(Parameters...), Function> {
  static uint32_t Call(Words words) {
    return [&]<size_t... Index>(std::index_sequence<Index...>) -> uint32_t {
      if constexpr (std::is_void_v<Result>) {
        Function(FromWord<Parameters>(words[Index])...);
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
  DebugPrint(w[0], FromWord<CONST CHAR8 *>(w[1]), w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11], w[12],
             w[13], w[14], w[15], w[16], w[17], w[18], w[19], w[20], w[21], w[22], w[23], w[24], w[25], w[26], w[27],
             w[28], w[29], w[30], w[31]);
  return 0;
}

using DebugAssertFunction = VOID(EFIAPI *)(CONST CHAR8 *, UINTN, CONST CHAR8 *);
using AsciiStrLenFunction = UINTN(EFIAPI *)(CONST CHAR8 *);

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
  if (ExportName(routine) != function) throw "the row's function is not the one its routine exports";
  return routine;
}

// The module's function of each exported routine, called through its type.
struct RoutineRow {
  Routine routine;
  Callee callee;
};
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
static_assert(support::OneRowEach(Routines, &RoutineRow::routine),
              "every exported routine has its function, in the order of the enumeration");

// The notification the module's descriptor names: called, but not exported.
constexpr Callee Notification{&AddressOf<EFI_PEIM_NOTIFY_ENTRY_POINT{&OnReadOnlyVariable2Installed}>,
                              &TypedCall<EFI_PEIM_NOTIFY_ENTRY_POINT, &OnReadOnlyVariable2Installed>::Call};

}  // namespace

class HostEngine::DirectMemory final : public GuestMemory {
 public:
  bool Read(GuestAddress address, void *out, uint32_t size) const override {
    if (!Valid(address, size)) return false;
    std::memcpy(out, reinterpret_cast<const void *>(uintptr_t(address)), size);
    return true;
  }
  bool Write(GuestAddress address, const void *in, uint32_t size) override {
    if (!Valid(address, size)) return false;
    std::memmove(reinterpret_cast<void *>(uintptr_t(address)), in, size);
    return true;
  }

 private:
  static bool Valid(GuestAddress address, uint32_t size) {
    return address >= NullPage && uint64_t(address) + size <= 0x100000000ull;
  }
};

HostEngine *HostEngine::active_ = nullptr;

// Leaves the marker in the stack below the caller's frame.
[[gnu::noinline]] void HostEngine::PaintStack() {
  uint8_t area[16384];
  std::memset(area, StackMarker, sizeof area);
  asm volatile("" : : "r"(area) : "memory");  // the stores must stay, though nothing here reads them
}

HostEngine::HostEngine()
    : ram_(new uint8_t[RamSize]()),
      bulk_(new uint8_t[BulkSize]),  // left uncleared: only what is placed there is ever read
      memory_(std::make_unique<DirectMemory>()) {
  foundation_ = std::make_unique<Foundation>(*memory_, *this, HostPlatform(ram_.get(), bulk_.get()));
  foundation_->Reset(PlatformSetup{});
  active_ = this;
}

HostEngine::~HostEngine() {
  if (active_ == this) active_ = nullptr;
}

GuestAddress HostEngine::EntryPoint() const { return RoutineAddress(Routine::EntryPoint); }

GuestAddress HostEngine::RoutineAddress(Routine routine) const {
  return size_t(routine) < std::size(Routines) ? Routines[size_t(routine)].callee.address() : 0;
}

// Only the module's own functions can be called, each through its type; any
// other address does not return.
std::optional<uint32_t> HostEngine::Call(GuestAddress function, std::span<const uint32_t> arguments) {
  if (arguments.size() > MaxWords) return std::nullopt;
  const Callee *callee = Notification.address() == function ? &Notification : nullptr;
  for (const RoutineRow &row : Routines) {
    if (row.callee.address() == function) callee = &row.callee;
  }
  if (callee == nullptr) return std::nullopt;
  uint32_t words[MaxWords] = {};
  std::copy(arguments.begin(), arguments.end(), words);
  HostEngine *previous = active_;
  active_ = this;
  PaintStack();
  const uint32_t status = callee->call(Words(words));
  active_ = previous;
  return status;
}

}  // namespace sim
