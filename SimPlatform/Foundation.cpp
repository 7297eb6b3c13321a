#include "Foundation.h"

#include "Support/LittleEndian.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace {

// Longest descriptor list and variable name the model walks.
constexpr unsigned MaxDescriptors = 64;
constexpr unsigned MaxNameUnits = 512;
// Largest status-code data the model copies into its log.
constexpr uint32_t MaxStatusCodeData = 0x10000;

constexpr uint32_t Align8(uint32_t value) { return (value + 7u) & ~7u; }

}  // namespace

Foundation::Foundation(GuestMemory &memory, GuestCaller &caller, const GuestPlatform &platform)
    : memory_(memory), caller_(caller), platform_(platform) {}

bool Foundation::ReadGuid(GuestAddress address, Guid &guid) const {
  return address != 0 && memory_.Read(address, guid.data(), 16);
}
bool Foundation::Read32(GuestAddress address, uint32_t &value) const {
  const std::optional<uint32_t> word = address == 0 ? std::nullopt : support::ReadWord(memory_, address);
  if (word) value = *word;
  return word.has_value();
}
bool Foundation::Write32(GuestAddress address, uint32_t value) {
  uint8_t bytes[4];
  support::PutLe32(bytes, value);
  return address != 0 && memory_.Write(address, bytes, 4);
}

void Foundation::Reset(const PlatformSetup &setup) {
  const GuestAddress base = platform_.ramBase;
  stores_ = setup.variableInstances;
  if (stores_.size() > MaxVariableInstances) stores_.resize(MaxVariableInstances);
  installedDescriptor_.assign(stores_.size(), 0);
  ppis_.clear();
  registrations_.clear();
  pending_.clear();
  due_.clear();
  frames_.clear();
  running_.clear();
  notificationDepth_ = 0;
  injected_.fill(std::nullopt);
  statusCodes_.clear();
  notifications_.clear();
  limits_ = setup.limits;
  limit_.reset();
  firings_ = 0;
  statusCodeBytes_ = 0;
  bootMode_ = 0;
  depth_ = 0;
  halted_ = false;
  scratchNext_ = base + ScratchOffset;
  bulkNext_ = platform_.bulkBase;

  memory_.Fill(base, 0, platform_.ramSize);

  // Services table: every slot the model does not serve answers EFI_UNSUPPORTED.
  const GuestAddress table = base + PeiServicesTableOffset;
  Write32(base + PeiServicesCellOffset, table);
  uint8_t header[abi::PeiServicesHeaderSize] = {};
  support::PutLe(header, abi::PeiServicesSignature, 8);
  support::PutLe32(header + 8, abi::PeiServicesRevision);
  support::PutLe32(header + 12, abi::PeiServicesTableSize);
  memory_.Write(table, header, sizeof header);
  auto entry = [&](const ServiceInfo &info) { return platform_.serviceEntries[size_t(info.service)]; };
  for (uint32_t slot = 0; slot < abi::PeiServicesEntryCount; ++slot) {
    Write32(table + abi::PeiServicesHeaderSize + 4 * slot, entry(InfoOf(Service::Unsupported)));
  }
  for (const ServiceInfo &info : ServiceTable) {
    if (info.slot == Slot::PeiServices) Write32(table + info.offset, entry(info));
  }
  Write32(table + abi::CpuIoOffset, 0);
  Write32(table + abi::PciCfgOffset, 0);

  // Variable PPIs and, per instance, two descriptors to alternate between on
  // reinstallation.
  memory_.Write(base + VariablePpiGuidOffset, ReadOnlyVariable2PpiGuid.data(), 16);
  for (unsigned instance = 0; instance < stores_.size(); ++instance) {
    const GuestAddress ppi = VariablePpi(instance);
    for (const ServiceInfo &info : ServiceTable) {
      if (info.slot == Slot::VariablePpi) Write32(ppi + info.offset, entry(info));
    }
    for (unsigned copy = 0; copy < 2; ++copy) {
      const GuestAddress descriptor = base + VariableDescriptorsOffset + (2 * instance + copy) * abi::DescriptorSize;
      Write32(descriptor, abi::DescriptorPpi | abi::DescriptorTerminateList);
      Write32(descriptor + 4, base + VariablePpiGuidOffset);
      Write32(descriptor + 8, ppi);
    }
  }

  // The services pointer lives in the 4 bytes below the IDT base.
  Write32(IdtBase() - 4, setup.servicesPointer ? PeiServices() : 0);

  // HOB list: the PHIT HOB, then the end-of-list HOB.
  hobStart_ = base + HobOffset;
  const uint32_t hobMemory = std::min(setup.hobMemorySize, platform_.ramSize - HobOffset) & ~7u;
  hobLimit_ = hobStart_ + hobMemory;
  hobEnd_ = hobStart_ + abi::HandoffHobSize;
  WriteHandoff();
}

void Foundation::WriteHandoff() {
  uint8_t phit[abi::HandoffHobSize] = {};
  auto put16 = [&](uint32_t at, uint16_t v) { support::PutLe16(phit + at, v); };
  auto put32 = [&](uint32_t at, uint32_t v) { support::PutLe32(phit + at, v); };
  put16(0, abi::HobTypeHandoff);
  put16(2, abi::HandoffHobSize);
  put32(8, abi::HandoffHobVersion);
  put32(12, bootMode_);
  put32(16, hobLimit_);                     // EfiMemoryTop
  put32(24, hobStart_);                     // EfiMemoryBottom
  put32(32, hobLimit_);                     // EfiFreeMemoryTop
  put32(40, hobEnd_ + abi::HobHeaderSize);  // EfiFreeMemoryBottom
  put32(48, hobEnd_);                       // EfiEndOfHobList
  memory_.Write(hobStart_, phit, sizeof phit);
  uint8_t end[abi::HobHeaderSize] = {0xFF, 0xFF, uint8_t(abi::HobHeaderSize), 0};
  memory_.Write(hobEnd_, end, sizeof end);
}

void Foundation::Inject(Service service, uint32_t status) { injected_[size_t(service)] = status; }

GuestAddress Foundation::Place(std::span<const uint8_t> bytes) {
  // Each area is filled from its start, in 4-byte steps.
  auto placeIn = [&](GuestAddress &next, uint64_t limit) -> GuestAddress {
    const uint64_t size = std::max<uint64_t>((uint64_t(bytes.size()) + 3u) & ~uint64_t(3), 4);
    if (next == 0 || next + size > limit) return 0;
    const GuestAddress at = next;
    if (!memory_.Write(at, bytes.data(), uint32_t(bytes.size()))) return 0;
    next += uint32_t(size);
    return at;
  };
  if (const GuestAddress at = placeIn(scratchNext_, platform_.ramBase + ScratchOffset + ScratchSize); at != 0) {
    return at;
  }
  return placeIn(bulkNext_, uint64_t(platform_.bulkBase) + platform_.bulkSize);
}

void Foundation::SetVariable(unsigned instance, const Variable &variable) {
  VariableStore &store = stores_.at(instance);
  auto same = [&](const Variable &v) { return v.name == variable.name && v.vendor == variable.vendor; };
  if (auto it = std::find_if(store.begin(), store.end(), same); it != store.end()) {
    *it = variable;
  } else {
    store.push_back(variable);
  }
}

uint32_t Foundation::Serve(Service service, std::span<const uint32_t> arguments) {
  const Served served = BeginServe(service, arguments);
  if (served.callbacksDue) RunCallbacks();
  return served.status;
}

Foundation::Served Foundation::BeginServe(Service service, std::span<const uint32_t> arguments) {
  return OpenCallbacks(ServeNow(service, arguments));
}

// The callbacks a service has made due become the innermost list, run
// before the service returns.
Foundation::Served Foundation::OpenCallbacks(uint32_t status) {
  std::vector<PendingNotification> due = std::move(due_);
  due_.clear();
  if (due.empty() || halted_) return {status, false};
  frames_.push_back(CallbackFrame{std::move(due), 0});
  return {status, true};
}

std::optional<Foundation::DueCallback> Foundation::NextCallback() {
  if (frames_.empty()) return std::nullopt;
  CallbackFrame &frame = frames_.back();
  if (halted_ || frame.next == frame.due.size()) {
    frames_.pop_back();
    return std::nullopt;
  }
  if (notificationDepth_ >= limits_.notificationNesting) {
    StopAtLimit(Limit::NotificationNesting);
    frames_.clear();
    return std::nullopt;
  }
  const PendingNotification callback = frame.due[frame.next++];
  running_.push_back(notifications_.size());
  notifications_.push_back({callback.descriptor, callback.ppi, std::nullopt});
  ++depth_;
  ++notificationDepth_;
  return DueCallback{callback.notify, {PeiServices(), callback.descriptor, callback.ppi}};
}

void Foundation::CallbackReturned(std::optional<uint32_t> status) {
  if (running_.empty()) return;
  notifications_[running_.back()].status = status;
  running_.pop_back();
  --depth_;
  --notificationDepth_;
  if (!status) {
    halted_ = true;
    frames_.clear();
  }
}

void Foundation::RunCallbacks() {
  while (const std::optional<DueCallback> callback = NextCallback()) {
    CallbackReturned(caller_.Call(callback->notify, callback->arguments));
  }
}

uint32_t Foundation::ServeNow(Service service, std::span<const uint32_t> arguments) {
  if (limit_) return efi::Aborted;
  if (arguments.size() < ArgumentWords(service)) return efi::InvalidParameter;
  if (auto injected = injected_[size_t(service)]) {
    if (efi::IsError(*injected)) return *injected;
    uint32_t status = Perform(service, arguments);
    return efi::IsError(status) ? status : *injected;
  }
  return Perform(service, arguments);
}

uint32_t Foundation::Perform(Service service, std::span<const uint32_t> a) {
  switch (service) {
    case Service::InstallPpi: return InstallPpi(a[1]);
    case Service::ReInstallPpi: return ReInstallPpi(a[1], a[2]);
    case Service::LocatePpi: return LocatePpi(a[1], a[2], a[3], a[4]);
    case Service::NotifyPpi: return NotifyPpi(a[1]);
    case Service::GetBootMode: return Write32(a[1], bootMode_) ? efi::Success : efi::InvalidParameter;
    case Service::SetBootMode: bootMode_ = a[1], WriteHandoff(); return efi::Success;
    case Service::GetHobList: return Write32(a[1], hobStart_) ? efi::Success : efi::InvalidParameter;
    case Service::CreateHob: return CreateHob(a[1] & 0xFFFF, a[2] & 0xFFFF, a[3]);
    case Service::ReportStatusCode: return ReportStatusCode(a);
    case Service::GetVariable: return GetVariable(a);
    case Service::NextVariableName: return NextVariableName(a);
    case Service::Unsupported:
    case Service::Count: break;
  }
  return efi::Unsupported;
}

namespace {

// A PPI descriptor is EFI_PEI_PPI_DESCRIPTOR_PPI; a notify descriptor is a
// callback or a dispatch notification, not both; either may end its list.
bool ValidFlags(Foundation::DescriptorKind kind, uint32_t flags) {
  const uint32_t type = flags & ~abi::DescriptorTerminateList;
  if (kind == Foundation::DescriptorKind::Ppi) return type == abi::DescriptorPpi;
  return type == abi::DescriptorNotifyCallback || type == abi::DescriptorNotifyDispatch;
}

}  // namespace

bool Foundation::ReadDescriptor(GuestAddress address, DescriptorKind kind, Descriptor &descriptor) const {
  uint32_t guidAddress;
  descriptor.address = address;
  return Read32(address, descriptor.flags) && Read32(address + 4, guidAddress) &&
         Read32(address + 8, descriptor.pointer) && ValidFlags(kind, descriptor.flags) &&
         ReadGuid(guidAddress, descriptor.guid);
}

std::optional<std::vector<Foundation::Descriptor>> Foundation::ReadDescriptorList(GuestAddress list,
                                                                                 DescriptorKind kind) const {
  std::vector<Descriptor> descriptors;
  for (unsigned index = 0; index < MaxDescriptors; ++index) {
    Descriptor descriptor;
    if (!ReadDescriptor(list + index * abi::DescriptorSize, kind, descriptor)) return std::nullopt;
    descriptors.push_back(descriptor);
    if (descriptor.flags & abi::DescriptorTerminateList) return descriptors;
  }
  return std::nullopt;  // no end of list within reach
}

// The whole list is installed before any notification of it is made due.
uint32_t Foundation::InstallPpi(GuestAddress list) {
  const auto descriptors = ReadDescriptorList(list, DescriptorKind::Ppi);
  if (!descriptors) return efi::InvalidParameter;
  if (ppis_.size() + descriptors->size() > MaxInstalledPpis) return efi::OutOfResources;
  for (const Descriptor &descriptor : *descriptors) ppis_.push_back({descriptor.address, descriptor.guid, descriptor.pointer});
  for (const Descriptor &descriptor : *descriptors) NotifyInstalled(descriptor.guid, descriptor.pointer);
  return efi::Success;
}

uint32_t Foundation::ReInstallPpi(GuestAddress oldDescriptor, GuestAddress newDescriptor) {
  auto it = std::find_if(ppis_.begin(), ppis_.end(),
                         [&](const InstalledPpi &ppi) { return ppi.descriptor == oldDescriptor; });
  if (it == ppis_.end()) return efi::NotFound;
  Descriptor replacement;
  if (!ReadDescriptor(newDescriptor, DescriptorKind::Ppi, replacement)) return efi::InvalidParameter;
  *it = InstalledPpi{newDescriptor, replacement.guid, replacement.pointer};
  NotifyInstalled(replacement.guid, replacement.pointer);
  return efi::Success;
}

uint32_t Foundation::LocatePpi(GuestAddress guidAddress, uint32_t instance, GuestAddress descriptorOut,
                               GuestAddress ppiOut) {
  Guid guid;
  if (ppiOut == 0 || !ReadGuid(guidAddress, guid)) return efi::InvalidParameter;
  for (const InstalledPpi &ppi : ppis_) {
    if (ppi.guid != guid || instance-- != 0) continue;
    if (descriptorOut != 0 && !Write32(descriptorOut, ppi.descriptor)) return efi::InvalidParameter;
    return Write32(ppiOut, ppi.ppi) ? efi::Success : efi::InvalidParameter;
  }
  return efi::NotFound;
}

// A PPI that is already installed makes the new notification due at once,
// as its installation would.
uint32_t Foundation::NotifyPpi(GuestAddress list) {
  const auto descriptors = ReadDescriptorList(list, DescriptorKind::Notify);
  if (!descriptors) return efi::InvalidParameter;
  if (registrations_.size() + descriptors->size() > MaxRegistrations) return efi::OutOfResources;
  for (const Descriptor &descriptor : *descriptors) {
    const bool callback = (descriptor.flags & abi::DescriptorNotifyCallback) != 0;
    registrations_.push_back({descriptor.guid, descriptor.address, descriptor.pointer, callback});
    for (const InstalledPpi &ppi : ppis_) {
      if (ppi.guid == descriptor.guid) MakeDue(registrations_.back(), ppi.ppi);
    }
  }
  return efi::Success;
}

void Foundation::NotifyInstalled(const Guid &guid, GuestAddress ppi) {
  for (const NotifyRegistration &registration : registrations_) {
    if (registration.guid == guid) MakeDue(registration, ppi);
  }
}

// A callback runs from within the service that installed the PPI; a
// dispatch notification waits for the dispatcher, once the guest call in
// progress has returned.
void Foundation::MakeDue(const NotifyRegistration &registration, GuestAddress ppi) {
  if (!TakeFiring()) return;
  const PendingNotification notification{registration.descriptor, registration.notify, ppi};
  if (registration.callback) {
    due_.push_back(notification);
  } else {
    pending_.push_back(notification);
  }
}

// A firing is counted when it is made due, so that a run cannot pile up more
// pending firings than it may run.
bool Foundation::TakeFiring() {
  if (firings_ >= limits_.notificationFirings) {
    StopAtLimit(Limit::NotificationFirings);
    return false;
  }
  ++firings_;
  return true;
}

// The run ends here: nothing more fires, every later service answers
// EFI_ABORTED, and the engine ends the guest call in progress.
void Foundation::StopAtLimit(Limit limit) {
  if (limit_) return;
  const LimitInfo &info = InfoOf(limit);
  limit_ = LimitFault{limit, "limit " + std::to_string(limits_.*info.value) + " " + std::string(info.unit)};
  halted_ = true;
  pending_.clear();
  due_.clear();
  caller_.AbortRun(*limit_);
}

// Dispatch notifications run only from the dispatcher's own level, never
// inside a guest call: those made due during a module's call fire after it
// returns, in the order they were made due.
void Foundation::DrainNotifications() {
  while (depth_ == 0 && !halted_ && !pending_.empty()) {
    const PendingNotification next = pending_.front();
    pending_.pop_front();
    const uint32_t arguments[] = {PeiServices(), next.descriptor, next.ppi};
    const size_t record = notifications_.size();
    notifications_.push_back({next.descriptor, next.ppi, std::nullopt});
    ++notificationDepth_;
    const std::optional<uint32_t> status = Enter(next.notify, arguments);
    --notificationDepth_;
    notifications_[record].status = status;
  }
}

// A guest call from the Foundation's own level. The depths it leaves are the
// ones it found, even when a callback inside it did not return.
std::optional<uint32_t> Foundation::Enter(GuestAddress function, std::span<const uint32_t> arguments) {
  if (halted_) return std::nullopt;
  const unsigned depth = depth_, notificationDepth = notificationDepth_;
  ++depth_;
  std::optional<uint32_t> status = caller_.Call(function, arguments);
  depth_ = depth, notificationDepth_ = notificationDepth;
  if (!status) {
    halted_ = true;
    frames_.clear();
    running_.clear();
  }
  return status;
}

// A platform action (an installation) has run: the callbacks it made due
// run now, then the dispatch notifications waiting; its status is passed on.
uint32_t Foundation::RunDueNotifications(uint32_t status) {
  if (OpenCallbacks(status).callbacksDue) RunCallbacks();
  DrainNotifications();
  return status;
}

std::optional<uint32_t> Foundation::Dispatch(GuestAddress entryPoint, GuestAddress fileHandle) {
  const uint32_t arguments[] = {fileHandle, PeiServices()};
  std::optional<uint32_t> status = Enter(entryPoint, arguments);
  DrainNotifications();
  return status;
}

std::optional<uint32_t> Foundation::CallGuest(GuestAddress function, std::span<const uint32_t> arguments) {
  std::optional<uint32_t> status = Enter(function, arguments);
  DrainNotifications();
  return status;
}

uint32_t Foundation::InstallVariablePpi(unsigned instance) {
  if (instance >= stores_.size()) return efi::InvalidParameter;
  installedDescriptor_[instance] = 0;
  return RunDueNotifications(InstallPpi(platform_.ramBase + VariableDescriptorsOffset + 2 * instance * abi::DescriptorSize));
}

uint32_t Foundation::ReinstallVariablePpi(unsigned instance) {
  if (instance >= stores_.size()) return efi::InvalidParameter;
  const GuestAddress first = platform_.ramBase + VariableDescriptorsOffset + 2 * instance * abi::DescriptorSize;
  const unsigned current = installedDescriptor_[instance];
  const uint32_t status =
      ReInstallPpi(first + current * abi::DescriptorSize, first + (current ^ 1u) * abi::DescriptorSize);
  if (status == efi::Success) installedDescriptor_[instance] = current ^ 1u;
  return RunDueNotifications(status);
}

uint32_t Foundation::CreateHob(uint32_t type, uint32_t length, GuestAddress hobOut) {
  if (hobOut == 0 || length < abi::HobHeaderSize) return efi::InvalidParameter;
  const uint32_t size = Align8(length);  // HOB lengths are kept in 8-byte steps
  if (size > 0xFFF8 || uint64_t(hobEnd_) + size + abi::HobHeaderSize > hobLimit_) return efi::OutOfResources;
  const GuestAddress hob = hobEnd_;
  std::vector<uint8_t> bytes(size, 0);
  support::PutLe16(bytes.data(), uint16_t(type));
  support::PutLe16(bytes.data() + 2, uint16_t(size));
  if (!Write32(hobOut, hob)) return efi::InvalidParameter;
  memory_.Write(hob, bytes.data(), size);
  hobEnd_ += size;
  WriteHandoff();
  return efi::Success;
}

// Follows each HOB's HobLength from the list's start to the end-of-list HOB;
// stops early at a header that would run past HOB memory.
std::vector<Foundation::HobEntry> Foundation::WalkHobs() const {
  std::vector<HobEntry> hobs;
  GuestAddress at = hobStart_;
  while (at + abi::HobHeaderSize <= hobLimit_) {
    uint8_t header[abi::HobHeaderSize];
    if (!memory_.Read(at, header, sizeof header)) break;
    const uint16_t type = *support::ReadLe16(header, 0);
    const uint16_t length = *support::ReadLe16(header, 2);
    if (length < abi::HobHeaderSize || at + length > hobLimit_) break;
    std::vector<uint8_t> hob(length);
    if (!memory_.Read(at, hob.data(), length)) break;
    hobs.push_back({type, std::move(hob)});
    if (type == abi::HobTypeEndOfList) break;
    at += length;
  }
  return hobs;
}

std::vector<std::vector<uint8_t>> Foundation::Hobs() const {
  std::vector<std::vector<uint8_t>> hobs;
  for (HobEntry &hob : WalkHobs()) hobs.push_back(std::move(hob.bytes));
  return hobs;
}

std::vector<std::vector<uint8_t>> Foundation::HobsOfType(uint16_t type) const {
  std::vector<std::vector<uint8_t>> hobs;
  for (HobEntry &hob : WalkHobs()) {
    if (hob.type == type) hobs.push_back(std::move(hob.bytes));
  }
  return hobs;
}

std::vector<std::vector<uint8_t>> Foundation::AddedHobs() const {
  std::vector<HobEntry> all = WalkHobs();
  std::vector<std::vector<uint8_t>> hobs;
  for (size_t index = 1; index < all.size(); ++index) {  // the PHIT heads the list
    if (all[index].type != abi::HobTypeEndOfList) hobs.push_back(std::move(all[index].bytes));
  }
  return hobs;
}

uint32_t Foundation::ReportStatusCode(std::span<const uint32_t> a) {
  if (statusCodes_.size() >= limits_.statusCodes) {
    StopAtLimit(Limit::StatusCodes);
    return efi::OutOfResources;
  }
  StatusCodeRecord record;
  record.type = a[1];
  record.value = a[2];
  record.instance = a[3];
  if (Guid caller; a[4] != 0) {
    if (ReadGuid(a[4], caller)) {
      record.callerId = caller;
    } else {
      record.unreadable = true;
    }
  }
  if (const GuestAddress data = a[5]; data != 0) {
    uint8_t header[4];
    if (memory_.Read(data, header, sizeof header)) {
      const uint32_t size = std::min<uint32_t>(uint32_t(*support::ReadLe16(header, 0)) + *support::ReadLe16(header, 2),
                                               MaxStatusCodeData);
      record.data.resize(size);
      if (!memory_.Read(data, record.data.data(), size)) {
        record.data.clear();
        record.unreadable = true;
      }
    } else {
      record.unreadable = true;
    }
  }
  if (statusCodeBytes_ + record.data.size() > limits_.statusCodeBytes) {
    StopAtLimit(Limit::StatusCodeBytes);
    return efi::OutOfResources;
  }
  statusCodeBytes_ += record.data.size();
  statusCodes_.push_back(std::move(record));
  if (onStatusCode) onStatusCode(statusCodes_.back());
  return efi::Success;
}

int Foundation::StoreOf(GuestAddress variablePpi) const {
  for (unsigned instance = 0; instance < stores_.size(); ++instance) {
    if (VariablePpi(instance) == variablePpi) return int(instance);
  }
  return -1;
}

namespace {

bool ReadName(const GuestMemory &memory, GuestAddress address, std::u16string &name) {
  name.clear();
  for (unsigned unit = 0; unit < MaxNameUnits; ++unit) {
    uint8_t bytes[2];
    if (!memory.Read(address + 2 * unit, bytes, 2)) return false;
    const char16_t c = char16_t(*support::ReadLe16(bytes, 0));
    if (c == 0) return true;
    name.push_back(c);
  }
  return false;
}

}  // namespace

// GetVariable(This, VariableName, VariableGuid, Attributes, DataSize, Data)
uint32_t Foundation::GetVariable(std::span<const uint32_t> a) {
  const int instance = StoreOf(a[0]);
  std::u16string name;
  Guid vendor;
  uint32_t capacity;
  if (instance < 0 || a[1] == 0 || a[2] == 0 || a[4] == 0 || !ReadName(memory_, a[1], name) ||
      !ReadGuid(a[2], vendor) || !Read32(a[4], capacity)) {
    return efi::InvalidParameter;
  }
  const VariableStore &store = stores_[size_t(instance)];
  auto it = std::find_if(store.begin(), store.end(),
                         [&](const Variable &v) { return v.name == name && v.vendor == vendor; });
  if (it == store.end()) return efi::NotFound;
  const uint32_t size = uint32_t(it->data.size());
  if (capacity < size) {
    Write32(a[4], size);
    return efi::BufferTooSmall;
  }
  if (size != 0 && (a[5] == 0 || !memory_.Write(a[5], it->data.data(), size))) return efi::InvalidParameter;
  if (a[3] != 0 && !Write32(a[3], it->attributes)) return efi::InvalidParameter;
  Write32(a[4], size);
  return efi::Success;
}

// NextVariableName(This, VariableNameSize, VariableName, VariableGuid): an
// empty name starts the walk; the store's order is the enumeration order.
uint32_t Foundation::NextVariableName(std::span<const uint32_t> a) {
  const int instance = StoreOf(a[0]);
  std::u16string name;
  Guid vendor{};
  uint32_t capacity;
  if (instance < 0 || a[1] == 0 || a[2] == 0 || a[3] == 0 || !Read32(a[1], capacity) ||
      !ReadName(memory_, a[2], name) || (!name.empty() && !ReadGuid(a[3], vendor))) {
    return efi::InvalidParameter;
  }
  const VariableStore &store = stores_[size_t(instance)];
  size_t next = 0;
  if (!name.empty()) {
    auto it = std::find_if(store.begin(), store.end(),
                           [&](const Variable &v) { return v.name == name && v.vendor == vendor; });
    if (it == store.end()) return efi::InvalidParameter;
    next = size_t(it - store.begin()) + 1;
  }
  if (next >= store.size()) return efi::NotFound;
  const Variable &variable = store[next];
  const uint32_t needed = uint32_t(variable.name.size() + 1) * 2;
  if (capacity < needed) {
    Write32(a[1], needed);
    return efi::BufferTooSmall;
  }
  std::vector<uint8_t> bytes;
  for (char16_t c : variable.name) bytes.push_back(uint8_t(c)), bytes.push_back(uint8_t(c >> 8));
  bytes.push_back(0), bytes.push_back(0);
  if (!memory_.Write(a[2], bytes.data(), needed) || !memory_.Write(a[3], variable.vendor.data(), 16)) {
    return efi::InvalidParameter;
  }
  Write32(a[1], needed);
  return efi::Success;
}

}  // namespace sim
