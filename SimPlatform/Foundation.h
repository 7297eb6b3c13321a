// A simulated PEI Foundation: PPI database with notifications, variable
// stores behind the read-only variable PPI, the HOB list, a status-code log,
// the IDT with the services pointer below its base, and fault injection.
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

#include "GuestAbi.h"
#include "Services.h"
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

// The fault of a run stopped at a limit.
struct LimitFault {
  Limit limit;
  std::string detail;  // the limit's value, e.g. "limit 4096 per run"
  std::string_view kind() const { return LimitText(limit); }
};

// Calls into the module. Empty when the call did not return (the guest faulted).
class GuestCaller {
 public:
  virtual ~GuestCaller() = default;
  virtual std::optional<uint32_t> Call(GuestAddress function, std::span<const uint32_t> arguments) = 0;
  // The Foundation stopped the run at a limit, maybe inside a guest call: an
  // engine that can end that call does so now, with this fault.
  virtual void AbortRun(const LimitFault &fault) { (void)fault; }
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
};

struct Variable {
  std::u16string name;
  Guid vendor{};
  uint32_t attributes = 0x7;  // non-volatile, boot-service and runtime access
  std::vector<uint8_t> data;
};
using VariableStore = std::vector<Variable>;

struct PlatformSetup {
  std::vector<VariableStore> variableInstances{VariableStore{}};  // one store per variable PPI instance
  bool servicesPointer = true;  // false: the slot below the IDT base is empty
  uint32_t hobMemorySize = 0x4000;
  RunLimits limits;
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
  static constexpr uint32_t IdtOffset = 0x1000;  // the services pointer sits in the 4 bytes below
  static constexpr uint32_t IdtLimit = 0x07FF;   // 256 gates
  static constexpr uint32_t ScratchOffset = 0x2000;
  static constexpr uint32_t ScratchSize = 0x2000;
  static constexpr uint32_t HobOffset = 0x4000;
  static constexpr uint32_t MinimumRamSize = HobOffset + 0x100;
  // Entries of the PPI database and notify registrations; past them the
  // services answer EFI_OUT_OF_RESOURCES.
  static constexpr size_t MaxInstalledPpis = 256;
  static constexpr size_t MaxRegistrations = 256;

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
    std::array<uint32_t, 3> arguments;  // PeiServices, NotifyDescriptor, Ppi
  };
  Served BeginServe(Service service, std::span<const uint32_t> arguments);
  std::optional<DueCallback> NextCallback();
  void CallbackReturned(std::optional<uint32_t> status);

  // Platform actions. Notifications they make due fire before they return:
  // callbacks first, then dispatch notifications.
  std::optional<uint32_t> Dispatch(GuestAddress entryPoint, GuestAddress fileHandle = 0);
  uint32_t InstallVariablePpi(unsigned instance);
  uint32_t ReinstallVariablePpi(unsigned instance);
  std::optional<uint32_t> CallGuest(GuestAddress function, std::span<const uint32_t> arguments);

  // Every later call of the service returns Status; a warning still performs
  // the service, an error fails it with no effect.
  void Inject(Service service, uint32_t status);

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
  // True once a guest call failed to return or a limit was reached; nothing
  // more is dispatched, and after a limit every service answers EFI_ABORTED.
  bool Halted() const { return halted_; }
  const std::optional<LimitFault> &LimitReached() const { return limit_; }

  GuestMemory &Memory() { return memory_; }

  // Called for every status code as it is reported, while guest memory still
  // holds what its pointers name.
  std::function<void(const StatusCodeRecord &)> onStatusCode;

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
  struct PendingNotification {
    GuestAddress descriptor;
    GuestAddress notify;
    GuestAddress ppi;
  };
  // The callbacks one service call has made due, and the next to run.
  struct CallbackFrame {
    std::vector<PendingNotification> due;
    size_t next = 0;
  };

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
  std::optional<std::vector<Descriptor>> ReadDescriptorList(GuestAddress list, DescriptorKind kind) const;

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
  uint32_t ReportStatusCode(std::span<const uint32_t> arguments);
  uint32_t GetVariable(std::span<const uint32_t> arguments);
  uint32_t NextVariableName(std::span<const uint32_t> arguments);

  void NotifyInstalled(const Guid &guid, GuestAddress ppi);
  void MakeDue(const NotifyRegistration &registration, GuestAddress ppi);
  bool TakeFiring();
  void StopAtLimit(Limit limit);
  void DrainNotifications();
  std::optional<uint32_t> Enter(GuestAddress function, std::span<const uint32_t> arguments);
  void WriteHandoff();
  int StoreOf(GuestAddress variablePpi) const;

  bool ReadGuid(GuestAddress address, Guid &guid) const;
  bool Read32(GuestAddress address, uint32_t &value) const;
  bool Write32(GuestAddress address, uint32_t value);

  GuestMemory &memory_;
  GuestCaller &caller_;
  GuestPlatform platform_;

  std::vector<VariableStore> stores_;
  std::vector<unsigned> installedDescriptor_;  // per instance: which of its two descriptors is in the database
  std::vector<InstalledPpi> ppis_;
  std::vector<NotifyRegistration> registrations_;
  std::deque<PendingNotification> pending_;  // dispatch notifications, in order
  std::vector<PendingNotification> due_;     // callbacks the service in progress made due
  std::vector<CallbackFrame> frames_;        // per service call running callbacks, innermost last
  std::vector<size_t> running_;              // the record of each callback in progress, innermost last
  std::array<std::optional<uint32_t>, ServiceCount> injected_{};
  std::vector<StatusCodeRecord> statusCodes_;
  std::vector<NotificationRecord> notifications_;
  RunLimits limits_;
  std::optional<LimitFault> limit_;
  unsigned firings_ = 0;           // fired and queued, this run
  uint64_t statusCodeBytes_ = 0;   // data bytes kept, this run
  uint32_t bootMode_ = 0;
  GuestAddress hobStart_ = 0;
  GuestAddress hobEnd_ = 0;      // address of the end-of-list HOB
  GuestAddress hobLimit_ = 0;    // first byte past HOB memory
  GuestAddress scratchNext_ = 0;
  GuestAddress bulkNext_ = 0;
  unsigned depth_ = 0;              // guest calls in progress
  unsigned notificationDepth_ = 0;  // notifications in progress
  bool halted_ = false;
};

}  // namespace sim
