// A simulated PEI Foundation: every slot of EFI_PEI_SERVICES (the PPI
// database with notifications, the boot mode, the HOB list, temporary and
// permanent memory with pages and pool, status-code routing with the
// platform's own log, reset, the firmware-file services, shadowing), the
// read-only variable PPI with its stores, the IDT with the services pointer
// below its base, and fault injection. A slot it cannot serve on this
// machine ends the run with a fault that names it.
//
// It keeps its structures in guest memory at 32-bit guest addresses and is
// driven through two small interfaces, so the same model serves the -m32
// host build (guest memory is the process's own) and the IA-32 emulator.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "SimPlatform/Devices.h"
#include "SimPlatform/FirmwareFiles.h"
#include "SimPlatform/GuestAbi.h"
#include "SimPlatform/Services.h"
#include "Support/EnumTable.h"
#include "Support/GuestMemory.h"

namespace sim {

using support::GuestAddress;
using support::GuestMemory;

// What one run (a boot and the calls after it) may use, whichever engine
// runs it. Past a limit the run stops with that limit's fault.
struct RunLimits {
  uint32_t notificationFirings = 1024;  // notifications fired, or made due to fire
  uint32_t notificationNesting = 8;     // notifications running inside one another
  uint32_t statusCodes = 4096;          // status codes kept
  uint32_t statusCodeBytes = 1u << 20;  // bytes of status-code data kept
};

enum class Limit : uint8_t { NotificationFirings, NotificationNesting, StatusCodes, StatusCodeBytes, Count };

struct LimitInfo {
  Limit limit;
  std::string_view fault;       // the fault kind a run stopped at the limit ends with
  uint32_t RunLimits::*value;   // the limit's value in a run's limits
  std::string_view unit;        // what the value counts, in the fault's detail
};

inline constexpr LimitInfo LimitTable[] = {
    {Limit::NotificationFirings, "too many notification firings", &RunLimits::notificationFirings, "per run"},
    {Limit::NotificationNesting, "notifications nested too deep", &RunLimits::notificationNesting, "levels"},
    {Limit::StatusCodes, "too many status codes", &RunLimits::statusCodes, "per run"},
    {Limit::StatusCodeBytes, "too much status-code data", &RunLimits::statusCodeBytes, "bytes per run"},
};
static_assert(support::OneRowEach(LimitTable, &LimitInfo::limit), "every limit has its row, in the order of the enumeration");
constexpr const LimitInfo &InfoOf(Limit limit) { return LimitTable[size_t(limit)]; }
constexpr std::string_view LimitText(Limit limit) { return InfoOf(limit).fault; }

// Why the Foundation ended a run: a limit reached, a service it cannot
// serve or whose arguments name memory it cannot reach (the detail starts
// with the service's PI name), or a reset the guest asked for.
// An access by the guest's own instructions to a device the platform does
// not describe is a device fault. MemoryNotInstalled: dispatch ended
// without permanent memory on a platform that expects a PEIM to install it.
// SetupFailed: the platform could not build what it describes before
// dispatch (a HOB with no room in the HOB space), so nothing was dispatched.
enum class StopCause : uint8_t { Limit, ServiceFault, DeviceFault, Reset, MemoryNotInstalled, SetupFailed };

// The fault kind's text of a stop: a limit's own, or the cause's.
constexpr std::string_view StopText(StopCause cause, Limit limit = Limit::Count) {
  switch (cause) {
    case StopCause::Limit: return LimitText(limit);
    case StopCause::ServiceFault: return "service fault";
    case StopCause::DeviceFault: return "device fault";
    case StopCause::Reset: return "system reset";
    case StopCause::MemoryNotInstalled: return "permanent memory not installed";
    case StopCause::SetupFailed: return "platform setup failed";
  }
  return "service fault";
}

struct RunStop {
  StopCause cause = StopCause::Limit;
  Limit limit = Limit::Count;        // Limit: which
  Service service = Service::Count;  // ServiceFault, Reset: the service called
  std::string detail;  // the limit's value ("limit 4096 per run"), what failed, or the reset asked for
  std::string_view kind() const { return StopText(cause, limit); }
};

// What ResetSystem or ResetSystem2 asked for.
struct ResetRecord {
  Service service = Service::ResetSystem;
  uint32_t type = 0;    // EFI_RESET_TYPE (ResetSystem2)
  uint32_t status = 0;  // ResetStatus (ResetSystem2)
  std::vector<uint8_t> data;
  bool unreadable = false;  // ResetData named memory that could not be read
};

// Calls into the module. Empty when the call did not return (the guest faulted).
class GuestCaller {
 public:
  virtual ~GuestCaller() = default;
  virtual std::optional<uint32_t> Call(GuestAddress function, std::span<const uint32_t> arguments) = 0;
  // The Foundation stopped the run, maybe inside a guest call: an engine
  // that can end that call does so now, with this stop as its fault.
  virtual void AbortRun(const RunStop &stop) { (void)stop; }
};

// Where the model may lay out its structures, and the guest address at which
// each service is entered.
struct GuestPlatform {
  GuestAddress ramBase = 0;
  uint32_t ramSize = 0;
  std::array<GuestAddress, ServiceCount> serviceEntries{};
  // Optional read+write memory outside the RAM window for data too large for
  // its scratch area (strings up to and past AsciiStrLen's limit); the model
  // only writes what it places there and never clears it.
  GuestAddress bulkBase = 0;
  uint32_t bulkSize = 0;
  // The machine's permanent memory, which InstallPeiMemory may install
  // (none when memorySize is 0), and the stack the guest runs on, which the
  // memory allocation HOB of the stack describes.
  GuestAddress memoryBase = 0;
  uint32_t memorySize = 0;
  GuestAddress stackBase = 0;
  uint32_t stackSize = 0;
};

struct Variable {
  std::u16string name;
  Guid vendor{};
  uint32_t attributes = 0x7;  // non-volatile, boot-service and runtime access
  std::vector<uint8_t> data;
};
using VariableStore = std::vector<Variable>;

// A resource descriptor HOB the platform builds after the PHIT.
struct MemoryResource {
  uint32_t type = abi::ResourceSystemMemory;
  uint32_t attributes = abi::ResourcePresentInitializedTested;
  uint64_t start = 0;
  uint64_t length = 0;
  Guid owner{};
};

// Whether a PEIM is to install permanent memory: Allowed serves
// InstallPeiMemory as PI says; Expected does so and ends a run whose
// dispatch is over without it; Refused makes InstallPeiMemory a fault.
enum class MemoryInstall : uint8_t { Allowed, Expected, Refused };

// The interface a PPI the platform file installs points at: one of the
// platform's own PPIs, whose members the platform serves, or a data block.
enum class PlatformInterface : uint8_t { Data, ReadOnlyVariable, CpuIo, PciCfg, RscHandler, MemoryDiscovered, Count };

struct PlatformInterfaceInfo {
  PlatformInterface interface;
  std::string_view name;  // as the platform file names it
  const Guid *guid;       // the GUID PI gives the PPI; none for a data block
};

inline constexpr PlatformInterfaceInfo PlatformInterfaceTable[] = {
    {PlatformInterface::Data, "data", nullptr},
    {PlatformInterface::ReadOnlyVariable, "read-only-variable", &support::ReadOnlyVariable2PpiGuid},
    {PlatformInterface::CpuIo, "cpu-io", &support::CpuIoPpiInstalledGuid},
    {PlatformInterface::PciCfg, "pci-cfg", &support::PciCfg2PpiGuid},
    {PlatformInterface::RscHandler, "rsc-handler", &support::RscHandlerPpiGuid},
    {PlatformInterface::MemoryDiscovered, "memory-discovered", &support::MemoryDiscoveredPpiGuid},
};
static_assert(support::OneRowEach(PlatformInterfaceTable, &PlatformInterfaceInfo::interface),
              "every interface has its row, in the order of the enumeration");

struct PlatformSetup {
  std::vector<VariableStore> variableInstances{VariableStore{}};  // one store per variable PPI instance
  bool servicesPointer = true;  // false: the slot below the IDT base is empty
  // Temporary memory for the HOB list and the pages handed out before
  // permanent memory is installed.
  uint32_t hobMemorySize = 0x4000;
  uint32_t bootMode = 0;  // BOOT_WITH_FULL_CONFIGURATION
  std::vector<MemoryResource> resources;
  DeviceSetup devices;
  MemoryInstall memoryInstall = MemoryInstall::Allowed;
  RunLimits limits;
  std::vector<FirmwareVolumeRange> volumes;  // what the firmware-file services find
};

using support::StatusCodeRecord;

struct NotificationRecord {
  GuestAddress descriptor = 0;
  GuestAddress ppi = 0;
  std::optional<uint32_t> status;  // empty when the callback did not return
};

class Foundation {
 public:
  // RAM layout, as offsets from GuestPlatform::ramBase.
  static constexpr uint32_t PeiServicesCellOffset = 0x0000;  // the EFI_PEI_SERVICES * the services pointer names
  static constexpr uint32_t PeiServicesTableOffset = 0x0010;
  static constexpr uint32_t VariablePpiGuidOffset = 0x00A0;
  static constexpr uint32_t VariablePpisOffset = 0x0100;  // one EFI_PEI_READ_ONLY_VARIABLE2_PPI per instance
  static constexpr uint32_t VariableDescriptorsOffset = 0x0140;  // two descriptors per instance
  static constexpr uint32_t MaxVariableInstances = 8;
  // The PPIs the platform provides: the status-code router's
  // EFI_PEI_RSC_HANDLER_PPI, the CPU I/O and PCI configuration PPIs the
  // table's CpuIo and PciCfg slots name, and the descriptor of the
  // permanent-memory PPI installed once memory is.
  static constexpr uint32_t RscHandlerPpiOffset = 0x0200;
  static constexpr uint32_t RscHandlerGuidOffset = 0x0208;
  static constexpr uint32_t RscHandlerDescriptorOffset = 0x0218;
  static constexpr uint32_t MemoryPpiGuidOffset = 0x0228;
  static constexpr uint32_t MemoryPpiDescriptorOffset = 0x0238;
  static constexpr uint32_t CpuIoPpiOffset = 0x0250;
  static constexpr uint32_t PciCfgPpiOffset = 0x02A0;
  static constexpr uint32_t IdtOffset = 0x1000;  // the services pointer sits in the 4 bytes below
  static constexpr uint32_t IdtLimit = 0x07FF;   // 256 gates
  static constexpr uint32_t ScratchOffset = 0x2000;
  static constexpr uint32_t ScratchSize = 0x2000;
  static constexpr uint32_t HobOffset = 0x4000;
  static constexpr uint32_t MinimumRamSize = HobOffset + 0x100;
  // Entries of the PPI database and notify registrations; past them the
  // services answer EFI_OUT_OF_RESOURCES.
  // The platform's own PPIs come on top of these.
  static constexpr size_t MaxInstalledPpis = 256;
  static constexpr size_t MaxRegistrations = 256;
  // Callbacks registered through EFI_PEI_RSC_HANDLER_PPI; past them Register
  // answers EFI_OUT_OF_RESOURCES.
  static constexpr size_t MaxStatusCodeListeners = 32;
  // Images registered with RegisterForShadow, each called again once
  // permanent memory is installed.
  static constexpr size_t MaxShadowed = 64;

  Foundation(GuestMemory &memory, GuestCaller &caller, const GuestPlatform &platform);

  // Starts a fresh boot: clears the RAM window, lays out the services table,
  // the variable PPIs (not yet installed), the IDT and the HOB list, and
  // forgets every PPI, notification, record and injected fault.
  void Reset(const PlatformSetup &setup);

  // A guest call of a service, its arguments as 4-byte words. The callbacks
  // (EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK) it makes due run from within
  // it, through the GuestCaller, before it returns.
  uint32_t Serve(Service service, std::span<const uint32_t> arguments);

  // The same for an engine that cannot call the guest from inside a service:
  // BeginServe performs the service; when callbacks are due, the engine runs
  // each NextCallback gives, reports its status with CallbackReturned, and
  // lets the service return with status once NextCallback gives none.
  struct Served {
    uint32_t status;
    bool callbacksDue;
  };
  struct DueCallback {
    GuestAddress notify;
    // PeiServices, NotifyDescriptor and Ppi for a notification; the six
    // words of ReportStatusCode for a status-code listener.
    std::vector<uint32_t> arguments;
  };
  Served BeginServe(Service service, std::span<const uint32_t> arguments);
  std::optional<DueCallback> NextCallback();
  void CallbackReturned(std::optional<uint32_t> status);

  // Platform actions. Notifications they make due fire before they return:
  // callbacks first, then dispatch notifications.
  std::optional<uint32_t> Dispatch(GuestAddress entryPoint, GuestAddress fileHandle = 0);
  uint32_t InstallVariablePpi(unsigned instance);
  // Installs a PPI of guid whose interface is the platform's own PPI, or
  // (Data) a copy of data in guest memory: the descriptor, the GUID and the
  // data are placed as Place does. EFI_OUT_OF_RESOURCES when they do not fit.
  uint32_t InstallPlatformPpi(const Guid &guid, PlatformInterface interface, std::span<const uint8_t> data = {});
  uint32_t ReinstallVariablePpi(unsigned instance);
  std::optional<uint32_t> CallGuest(GuestAddress function, std::span<const uint32_t> arguments);
  // Dispatch is over: on a platform that expects permanent memory, a run
  // in which no PEIM installed it ends here (MemoryNotInstalled), as a PEI
  // Foundation cannot go on to the next phase without it.
  void DispatchEnded();
  // The platform could not be set up as described (detail says what did not
  // fit): the run ends before anything is dispatched.
  void SetupFailed(std::string detail);

  // Every later call of the service returns Status, or only its call-th
  // call (counted from 1 in this boot) when call is not 0; a warning still
  // performs the service, an error fails it with no effect.
  void Inject(Service service, uint32_t status, uint32_t call = 0);

  // Copies bytes into the scratch area, or into the bulk area when they do not
  // fit there; 0 when neither has room.
  GuestAddress Place(std::span<const uint8_t> bytes);

  VariableStore &Variables(unsigned instance) { return stores_.at(instance); }
  void SetVariable(unsigned instance, const Variable &variable);

  GuestAddress PeiServices() const { return platform_.ramBase + PeiServicesCellOffset; }
  GuestAddress IdtBase() const { return platform_.ramBase + IdtOffset; }
  GuestAddress VariablePpi(unsigned instance) const {
    return platform_.ramBase + VariablePpisOffset + abi::VariablePpiSize * instance;
  }
  GuestAddress HobListStart() const { return hobStart_; }

  // Every HOB in list order, PHIT first, end-of-list last, read from guest memory.
  std::vector<std::vector<uint8_t>> Hobs() const;
  // The HOBs whose HobType is type (an EFI_HOB_TYPE_*), in list order.
  std::vector<std::vector<uint8_t>> HobsOfType(uint16_t type) const;
  // What the boot added to the list: every HOB after the PHIT, in list
  // order, the end of the list left out.
  std::vector<std::vector<uint8_t>> AddedHobs() const;
  const std::vector<StatusCodeRecord> &StatusCodes() const { return statusCodes_; }
  const std::vector<NotificationRecord> &Notifications() const { return notifications_; }
  // Calls of status-code listeners (progress-code PPIs and RSC callbacks)
  // entered so far, counted as each is entered.
  size_t ListenerCalls() const { return listenerCalls_; }
  // True once a guest call failed to return or the Foundation stopped the
  // run; nothing more is dispatched, and after a stop every service answers
  // EFI_ABORTED.
  bool Halted() const { return halted_; }
  const std::optional<RunStop> &Stopped() const { return stop_; }
  const std::optional<ResetRecord> &ResetRequest() const { return reset_; }
  uint32_t BootMode() const { return bootMode_; }
  bool MemoryInstalled() const { return memoryInstalled_; }
  // Whether a PPI of this GUID is installed, the platform's own among them.
  bool PpiInstalled(const Guid &guid) const;

  GuestMemory &Memory() { return memory_; }

  // The device model as the guest's own instructions reach it on the
  // emulator: IN and OUT, loads and stores in an MMIO range, RDMSR, WRMSR
  // and CPUID. A read gives its value. An access the platform does not
  // describe ends the run with a device fault that names it or, when the
  // platform answers all-ones, reads all-ones (a write is taken) and is
  // told to onUndescribed.
  uint64_t PortIn(uint16_t port, unsigned width);
  void PortOut(uint16_t port, unsigned width, uint32_t value);
  uint64_t MmioRead(uint64_t address, unsigned width);
  void MmioWrite(uint64_t address, unsigned width, uint64_t value);
  uint64_t ReadMsr(uint32_t index);
  void WriteMsr(uint32_t index, uint64_t value);
  std::array<uint32_t, 4> Cpuid(uint32_t leaf, uint32_t subleaf);
  const Devices &DeviceModel() const { return devices_; }
  // The high 32 bits of what the last service returned: EDX of the members
  // that return a UINT64 in EDX:EAX (IoRead64, MemRead64), 0 for the others.
  uint32_t ResultHigh() const { return resultHigh_; }

  // Told every access the platform does not describe and answers all-ones,
  // in one line ("IN: port 0x0080, 1 byte wide, is not described by the
  // platform: read 0xff").
  std::function<void(const std::string &)> onUndescribed;

  // Called for every status code as it is reported, while guest memory still
  // holds what its pointers name.
  std::function<void(const StatusCodeRecord &)> onStatusCode;
  // Called for every HOB appended to the list, the platform's own among
  // them, in the order they lie in it.
  std::function<void()> onHob;

 private:
  struct InstalledPpi {
    GuestAddress descriptor;
    Guid guid;
    GuestAddress ppi;
  };
  struct NotifyRegistration {
    Guid guid;
    GuestAddress descriptor;
    GuestAddress notify;
    bool callback;  // EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, else a dispatch notification
  };
  // A notification, or (listener set) a status-code listener with the
  // words it is called with.
  struct PendingNotification {
    GuestAddress descriptor;
    GuestAddress notify;
    GuestAddress ppi;
    bool listener = false;
    std::vector<uint32_t> words{};
  };
  // The callbacks one service call has made due, and the next to run.
  struct CallbackFrame {
    std::vector<PendingNotification> due;
    size_t next = 0;
  };
  static constexpr size_t NoRecord = SIZE_MAX;

  // An EFI_PEI_PPI_DESCRIPTOR or EFI_PEI_NOTIFY_DESCRIPTOR as read from the guest.
  struct Descriptor {
    GuestAddress address = 0;
    uint32_t flags = 0;
    Guid guid{};
    GuestAddress pointer = 0;  // the PPI interface or the notify function
  };

 public:
  enum class DescriptorKind { Ppi, Notify };

 private:
  struct HobEntry {
    uint16_t type;
    std::vector<uint8_t> bytes;
  };
  std::vector<HobEntry> WalkHobs() const;

  bool ReadDescriptor(GuestAddress address, DescriptorKind kind, Descriptor &descriptor) const;
  // The list at list, up to the descriptor that ends it, into descriptors;
  // at most room of them fit. EFI_INVALID_PARAMETER for a descriptor that
  // cannot be read or has the wrong flags, EFI_OUT_OF_RESOURCES for a list
  // longer than room (walked no further than one past it).
  uint32_t ReadDescriptorList(GuestAddress list, DescriptorKind kind, size_t room,
                              std::vector<Descriptor> &descriptors) const;

  uint32_t ServeNow(Service service, std::span<const uint32_t> arguments);
  Served OpenCallbacks(uint32_t status);
  void RunCallbacks();
  uint32_t RunDueNotifications(uint32_t status);
  uint32_t Perform(Service service, std::span<const uint32_t> arguments);
  uint32_t InstallPpi(GuestAddress list);
  uint32_t ReInstallPpi(GuestAddress oldDescriptor, GuestAddress newDescriptor);
  uint32_t LocatePpi(GuestAddress guid, uint32_t instance, GuestAddress descriptorOut, GuestAddress ppiOut);
  uint32_t NotifyPpi(GuestAddress list);
  uint32_t CreateHob(uint32_t type, uint32_t length, GuestAddress hobOut);
  // Appends a HOB of those bytes (their header is filled in); 0 when there
  // is no room.
  GuestAddress AppendHob(uint16_t type, std::span<const uint8_t> body);
  uint32_t InstallPeiMemory(uint64_t begin, uint64_t length);
  uint32_t AllocatePages(uint32_t type, uint32_t pages, GuestAddress memoryOut);
  uint32_t AllocatePool(uint32_t size, GuestAddress bufferOut);
  uint32_t FreePages(uint64_t memory, uint32_t pages);
  uint32_t CopyMem(GuestAddress destination, GuestAddress source, uint32_t length);
  uint32_t SetMem(GuestAddress buffer, uint32_t size, uint8_t value);
  uint32_t ResetSystem(Service service, std::span<const uint32_t> arguments);
  uint32_t RegisterForShadow(GuestAddress fileHandle);
  uint32_t FirmwareFiles(Service service, std::span<const uint32_t> arguments);
  const FirmwareVolumeRange *VolumeAt(GuestAddress handle) const;
  const FirmwareFile *FileAt(GuestAddress handle) const;
  uint32_t FindSection(const FirmwareFile *file, uint8_t type, uint32_t instance, GuestAddress out,
                       GuestAddress authentication);
  uint32_t FileInfo(GuestAddress handle, GuestAddress out, bool withAuthentication);
  uint32_t VolumeInfo(GuestAddress handle, GuestAddress out);
  uint32_t ReportStatusCode(std::span<const uint32_t> arguments);
  uint32_t RegisterListener(GuestAddress callback);
  uint32_t UnregisterListener(GuestAddress callback);
  uint32_t GetVariable(std::span<const uint32_t> arguments);
  uint32_t NextVariableName(std::span<const uint32_t> arguments);
  // Ends the run from a service: ServiceFault names the service first.
  uint32_t Fault(Service service, std::string what);
  // The members of the CPU I/O and PCI configuration PPIs, on the device
  // model (and, for memory outside its MMIO ranges, on guest memory).
  uint32_t CpuIoAccess(Service service, std::span<const uint32_t> arguments);
  uint32_t CpuIoTransfer(Service service, std::span<const uint32_t> arguments);
  uint32_t PciCfgAccess(Service service, std::span<const uint32_t> arguments);
  // One access of a width through a member: a port, or memory at address.
  std::optional<uint64_t> MemberRead(Service service, bool io, uint64_t address, unsigned width);
  bool MemberWrite(Service service, bool io, uint64_t address, unsigned width, uint64_t value);
  // An access the device model does not describe, by who made it (a
  // member's PI name, or an instruction's mnemonic) and what it names
  // ("port 0x0080, 1 byte wide"): all-ones told to onUndescribed, or the
  // run ends with a fault (service, or device when service is Count). A
  // read gives all-ones; empty once the run has stopped.
  std::optional<uint64_t> UndescribedAccess(Service service, std::string_view who, const std::string &what, unsigned width,
                                            std::optional<uint64_t> written);
  void StopRun(RunStop stop);
  // Once the guest call that installed permanent memory has returned: the
  // permanent-memory PPI, then the images registered for shadow.
  void FinishMemoryInstallation();

  void NotifyInstalled(const Guid &guid, GuestAddress ppi);
  void MakeDue(const NotifyRegistration &registration, GuestAddress ppi);
  bool TakeFiring();
  void StopAtLimit(Limit limit);
  void DrainNotifications();
  void DrainPending();
  bool HobFits(uint32_t size) const;
  void AppendAllocation(const Guid &name, uint64_t base, uint64_t length, uint32_t type);
  std::optional<uint32_t> Enter(GuestAddress function, std::span<const uint32_t> arguments);
  void WriteHandoff();
  void WriteServicesTable();
  int StoreOf(GuestAddress variablePpi) const;

  bool ReadGuid(GuestAddress address, Guid &guid) const;
  bool Read32(GuestAddress address, uint32_t &value) const;
  bool Write32(GuestAddress address, uint32_t value);

  GuestMemory &memory_;
  GuestCaller &caller_;
  GuestPlatform platform_;

  std::vector<FirmwareVolumeRange> volumes_;
  std::vector<VariableStore> stores_;
  std::vector<unsigned> installedDescriptor_;  // per instance: which of its two descriptors is in the database
  std::vector<InstalledPpi> ppis_;
  std::vector<NotifyRegistration> registrations_;
  std::deque<PendingNotification> pending_;  // dispatch notifications, in order
  std::vector<PendingNotification> due_;     // callbacks the service in progress made due
  std::vector<CallbackFrame> frames_;        // per service call running callbacks, innermost last
  std::vector<size_t> running_;              // the record of each callback in progress (NoRecord: a listener)
  std::vector<GuestAddress> listeners_;      // EFI_PEI_RSC_HANDLER_CALLBACKs, in registration order
  unsigned routing_ = 0;                     // status-code listeners running
  size_t listenerCalls_ = 0;
  size_t platformPpis_ = 0;                  // entries of ppis_ the platform installed itself
  struct Image {
    GuestAddress entryPoint;
    GuestAddress fileHandle;
  };
  std::vector<Image> dispatching_;  // images whose entry point is running, innermost last
  std::vector<Image> shadowed_;     // registered for shadow, in order
  bool memoryInstalled_ = false;
  bool memoryPending_ = false;      // installed; its PPI and the shadowed images wait for the dispatcher
  MemoryInstall memoryInstall_ = MemoryInstall::Allowed;
  std::optional<ResetRecord> reset_;
  struct Injected {
    uint32_t status = 0;
    uint32_t call = 0;  // 0: every call
  };
  std::array<std::optional<Injected>, ServiceCount> injected_{};
  std::array<uint32_t, ServiceCount> calls_{};  // each service's calls this boot
  Devices devices_;
  uint32_t resultHigh_ = 0;
  std::vector<StatusCodeRecord> statusCodes_;
  std::vector<NotificationRecord> notifications_;
  RunLimits limits_;
  std::optional<RunStop> stop_;
  unsigned firings_ = 0;           // fired and queued, this run
  uint64_t statusCodeBytes_ = 0;   // data bytes kept, this run
  uint32_t bootMode_ = 0;
  GuestAddress hobStart_ = 0;    // the PHIT, at the bottom of the memory the HOB list lives in
  GuestAddress hobEnd_ = 0;      // address of the end-of-list HOB
  GuestAddress hobLimit_ = 0;    // first byte past that memory (EfiMemoryTop)
  GuestAddress freeTop_ = 0;     // EfiFreeMemoryTop: pages are handed out below it, HOBs grow up to it
  GuestAddress scratchNext_ = 0;
  GuestAddress bulkNext_ = 0;
  unsigned depth_ = 0;              // guest calls in progress
  unsigned notificationDepth_ = 0;  // notifications in progress
  bool halted_ = false;
};

}  // namespace sim
