/*
 * Models the PEI Foundation for a guest module: Reset lays the services table, PPIs and HOB list
 * in guest RAM, and service calls then act on that memory and on the host-side lists. A call
 * passes from BeginServe through ServeNow, which applies stops and injected statuses, to Perform,
 * which picks the handler. Installing a PPI or registering a notification may make callbacks due;
 * these run before the service returns, while dispatch notifications wait until no guest call is
 * in progress. The flag halted_ and the stop record are shared by these paths, so once a run ends
 * nothing further is entered. Reset has to precede any use.
 */
#include "SimPlatform/Foundation.h"

#include "Support/Crc32.h"
#include "Support/EfiStatus.h"
#include "Support/HexText.h"
#include "Support/LittleEndian.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sim {
namespace {

// Longest variable name the model walks.
constexpr unsigned MaxNameUnits = 512;

}  // namespace

// Construction lays nothing in guest memory; the tables and lists exist only after Reset.
Foundation::Foundation(GuestMemory &memory, GuestCaller &caller, const GuestPlatform &platform)
    : memory_(memory), caller_(caller), platform_(platform) {}

bool Foundation::ReadGuid(GuestAddress address, Guid &guid) const {
  return address != 0 && memory_.Read(address, guid.data(), 16);
}
bool Foundation::Read32(GuestAddress address, uint32_t &value) const {
  const std::optional<uint32_t> word = address == 0 ? std::nullopt : support::ReadWord(memory_, address);
  // On failure value keeps what it held, so callers must test the result before using it.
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
  volumes_ = setup.volumes;
  // The firmware-file services search each volume's files in the order
  // they lie in it, by the address of their headers.
  for (FirmwareVolumeRange &volume : volumes_) {
    std::sort(volume.files.begin(), volume.files.end(),
              [](const FirmwareFile &a, const FirmwareFile &b) { return a.handle < b.handle; });
  }
  // Each store takes a PPI and two descriptors at offsets computed from its number, so the count
  // is capped before they are laid out. Stores past the cap are dropped.
  if (stores_.size() > MaxVariableInstances) stores_.resize(MaxVariableInstances);
  // 0 stands for the first descriptor of the instance's pair, 1 for the second.
  installedDescriptor_.assign(stores_.size(), 0);
  ppis_.clear();
  registrations_.clear();
  pending_.clear();
  due_.clear();
  frames_.clear();
  running_.clear();
  listeners_.clear();
  routing_ = 0;
  listenerCalls_ = 0;
  dispatching_.clear();
  shadowed_.clear();
  memoryInstalled_ = false;
  memoryPending_ = false;
  memoryInstall_ = setup.memoryInstall;
  reset_.reset();
  notificationDepth_ = 0;
  injected_.fill(std::nullopt);
  calls_.fill(0);
  statusCodes_.clear();
  notifications_.clear();
  limits_ = setup.limits;
  devices_.Reset(setup.devices);
  resultHigh_ = 0;
  stop_.reset();
  firings_ = 0;
  statusCodeBytes_ = 0;
  bootMode_ = setup.bootMode;
  depth_ = 0;
  halted_ = false;
  scratchNext_ = base + ScratchOffset;
  bulkNext_ = platform_.bulkBase;

  // Clearing has to come before the writes below, which would otherwise be wiped. It also removes
  // whatever an earlier run left in RAM.
  memory_.Fill(base, 0, platform_.ramSize);
  if (platform_.memorySize != 0) memory_.Fill(platform_.memoryBase, 0, platform_.memorySize);

  auto entry = [&](const ServiceInfo &info) { return platform_.serviceEntries[size_t(info.service)]; };
  // Writes the guest entry of every service that belongs to the slot at its offset in the PPI, so
  // ServiceTable alone decides which members the interface has.
  auto fillPpi = [&](Slot slot, GuestAddress ppi) {
    for (const ServiceInfo &info : ServiceTable) {
      if (info.slot == slot) Write32(ppi + info.offset, entry(info));
    }
  };

  // Variable PPIs and, per instance, two descriptors to alternate between on
  // reinstallation.
  memory_.Write(base + VariablePpiGuidOffset, ReadOnlyVariable2PpiGuid.data(), 16);
  for (unsigned instance = 0; instance < stores_.size(); ++instance) {
    const GuestAddress ppi = VariablePpi(instance);
    fillPpi(Slot::VariablePpi, ppi);
    for (unsigned copy = 0; copy < 2; ++copy) {
      // Pairs lie one after another: instance 1 has descriptors 2 and 3, so its second copy starts
      // 3 * DescriptorSize into the area. InstallVariablePpi and ReinstallVariablePpi compute the
      // same addresses and must change together with this.
      const GuestAddress descriptor = base + VariableDescriptorsOffset + (2 * instance + copy) * abi::DescriptorSize;
      Write32(descriptor, abi::DescriptorPpi | abi::DescriptorTerminateList);
      Write32(descriptor + 4, base + VariablePpiGuidOffset);
      Write32(descriptor + 8, ppi);
    }
  }

  // The platform's own PPIs. The status-code router is in the database from
  // the start, so that a listener finds it whenever it runs.
  fillPpi(Slot::RscHandlerPpi, base + RscHandlerPpiOffset);
  fillPpi(Slot::CpuIoPpi, base + CpuIoPpiOffset);
  fillPpi(Slot::PciCfgPpi, base + PciCfgPpiOffset);
  memory_.Write(base + RscHandlerGuidOffset, support::RscHandlerPpiGuid.data(), 16);
  const GuestAddress rscDescriptor = base + RscHandlerDescriptorOffset;
  Write32(rscDescriptor, abi::DescriptorPpi | abi::DescriptorTerminateList);
  Write32(rscDescriptor + 4, base + RscHandlerGuidOffset);
  Write32(rscDescriptor + 8, base + RscHandlerPpiOffset);
  // Pushed straight into the list instead of going through InstallPpi: no notification can be
  // registered yet.
  ppis_.push_back({rscDescriptor, support::RscHandlerPpiGuid, base + RscHandlerPpiOffset});
  // Taken once the platform's own entries are in, so that InstallPpi can leave them out of the
  // module's quota.
  platformPpis_ = ppis_.size();
  memory_.Write(base + MemoryPpiGuidOffset, support::MemoryDiscoveredPpiGuid.data(), 16);
  const GuestAddress memoryDescriptor = base + MemoryPpiDescriptorOffset;
  Write32(memoryDescriptor, abi::DescriptorPpi | abi::DescriptorTerminateList);
  Write32(memoryDescriptor + 4, base + MemoryPpiGuidOffset);
  Write32(memoryDescriptor + 8, 0);  // the PPI has no interface

  WriteServicesTable();

  // The services pointer lives in the 4 bytes below the IDT base.
  Write32(IdtBase() - 4, setup.servicesPointer ? PeiServices() : 0);

  // HOB list: the PHIT HOB, the platform's resource descriptors, then the
  // end-of-list HOB. The temporary memory the PHIT describes holds the list
  // from its bottom up and the pages handed out from its top down.
  hobStart_ = base + HobOffset;
  // The size is held to the RAM left after the HOB offset, then rounded down to a multiple of 8:
  // 0x1003 becomes 0x1000.
  const uint32_t hobMemory = std::min(setup.hobMemorySize, platform_.ramSize - HobOffset) & ~7u;
  hobLimit_ = hobStart_ + hobMemory;
  freeTop_ = hobLimit_;
  hobEnd_ = hobStart_ + abi::HandoffHobSize;
  // The PHIT and the end marker are in place before the resource descriptors are appended, so the
  // list is well formed from the start.
  WriteHandoff();
  for (const MemoryResource &resource : setup.resources) {
    // The body leaves out the generic HOB header, hence every field offset below is reduced by
    // that header's size.
    uint8_t body[abi::ResourceDescriptorHobSize - abi::HobHeaderSize] = {};
    constexpr uint32_t at = abi::HobHeaderSize;
    std::copy(resource.owner.begin(), resource.owner.end(), body + abi::ResourceOwner - at);
    support::PutLe32(body + abi::ResourceType - at, resource.type);
    support::PutLe32(body + abi::ResourceAttribute - at, resource.attributes);
    support::PutLe(body + abi::ResourceStart - at, resource.start, 8);
    support::PutLe(body + abi::ResourceLength - at, resource.length, 8);
    AppendHob(abi::HobTypeResourceDescriptor, body);
  }
}

// Every slot served at its entry, the two PPI pointers at the platform's
// PPIs, and the header's CRC32 over the whole table with the CRC32 field 0.
void Foundation::WriteServicesTable() {
  const GuestAddress base = platform_.ramBase;
  const GuestAddress table = base + PeiServicesTableOffset;
  Write32(base + PeiServicesCellOffset, table);
  uint8_t bytes[abi::PeiServicesTableSize] = {};
  support::PutLe(bytes, abi::PeiServicesSignature, 8);
  support::PutLe32(bytes + 8, abi::PeiServicesRevision);
  support::PutLe32(bytes + 12, abi::PeiServicesTableSize);
  for (const ServiceInfo &info : ServiceTable) {
    if (info.slot == Slot::PeiServices) support::PutLe32(bytes + info.offset, platform_.serviceEntries[size_t(info.service)]);
  }
  support::PutLe32(bytes + abi::slot::CpuIo, base + CpuIoPpiOffset);
  support::PutLe32(bytes + abi::slot::PciCfg, base + PciCfgPpiOffset);
  // This has to be the last field filled. The array starts zeroed, so the CRC field still reads 0
  // while the sum is taken; a slot changed afterwards would make the checksum wrong.
  support::PutLe32(bytes + abi::PeiServicesCrc32Offset, support::Crc32(bytes));
  memory_.Write(table, bytes, sizeof bytes);
}

// Rebuilds the whole PHIT and the end-of-list HOB from the fields held on the host. Call it after
// changing bootMode_, hobLimit_, freeTop_ or hobEnd_, or the guest goes on seeing the old values.
void Foundation::WriteHandoff() {
  uint8_t phit[abi::HandoffHobSize] = {};
  auto put16 = [&](uint32_t at, uint16_t v) { support::PutLe16(phit + at, v); };
  auto put32 = [&](uint32_t at, uint32_t v) { support::PutLe32(phit + at, v); };
  put16(0, abi::HobTypeHandoff);
  put16(2, abi::HandoffHobSize);
  put32(8, abi::HandoffHobVersion);
  put32(abi::HandoffBootMode, bootMode_);
  put32(abi::HandoffMemoryTop, hobLimit_);
  put32(abi::HandoffMemoryBottom, hobStart_);
  put32(abi::HandoffFreeMemoryTop, freeTop_);
  // Free memory begins past the end-of-list HOB, not at it, so the marker is not counted as free.
  put32(abi::HandoffFreeMemoryBottom, hobEnd_ + abi::HobHeaderSize);
  put32(abi::HandoffEndOfHobList, hobEnd_);
  memory_.Write(hobStart_, phit, sizeof phit);
  uint8_t end[abi::HobHeaderSize] = {0xFF, 0xFF, uint8_t(abi::HobHeaderSize), 0};
  memory_.Write(hobEnd_, end, sizeof end);
}

// Holds one injection per service, a later one replacing an earlier. A call of 0 applies to every
// call; otherwise it is the call's number, from 1, since Reset. Reset clears injections, so they
// are set after it.
void Foundation::Inject(Service service, uint32_t status, uint32_t call) {
  injected_[size_t(service)] = Injected{status, call};
}

GuestAddress Foundation::Place(std::span<const uint8_t> bytes) {
  // Each area is filled from its start, in 4-byte steps.
  auto placeIn = [&](GuestAddress &next, uint64_t limit) -> GuestAddress {
    // Sizes round up to 4 with a minimum of 4: 5 bytes take 8, and an empty span still takes 4,
    // which gives it an address of its own.
    const uint64_t size = std::max<uint64_t>((uint64_t(bytes.size()) + 3u) & ~uint64_t(3), 4);
    // A cursor of 0 means the area does not exist. The sum is 64 bits wide, so an area near the
    // top of the address space cannot wrap past its limit.
    if (next == 0 || next + size > limit) return 0;
    const GuestAddress at = next;
    if (!memory_.Write(at, bytes.data(), uint32_t(bytes.size()))) return 0;
    next += uint32_t(size);
    return at;
  };
  // Scratch is tried first and the bulk area takes what does not fit. A failed attempt leaves its
  // cursor alone, so a large item that overflows scratch does not keep later small ones out. 0
  // means neither had room.
  if (const GuestAddress at = placeIn(scratchNext_, platform_.ramBase + ScratchOffset + ScratchSize); at != 0) {
    return at;
  }
  return placeIn(bulkNext_, uint64_t(platform_.bulkBase) + platform_.bulkSize);
}

void Foundation::SetVariable(unsigned instance, const Variable &variable) {
  // An instance beyond the stores throws std::out_of_range. A variable with the same name and
  // vendor is replaced where it stands, which keeps the enumeration order NextVariableName
  // follows.
  VariableStore &store = stores_.at(instance);
  auto same = [&](const Variable &v) { return v.name == variable.name && v.vendor == variable.vendor; };
  if (auto it = std::find_if(store.begin(), store.end(), same); it != store.end()) {
    *it = variable;
  } else {
    store.push_back(variable);
  }
}

// Runs due callbacks to their end through caller_ before answering. An engine that enters guest
// code itself uses BeginServe instead, then alternates NextCallback and CallbackReturned until
// NextCallback is empty.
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
  // A moved-from vector has unspecified contents, so it is cleared explicitly. Once the run has
  // halted the callbacks taken out are simply dropped.
  due_.clear();
  if (due.empty() || halted_) return {status, false};
  frames_.push_back(CallbackFrame{std::move(due), 0});
  return {status, true};
}

std::optional<Foundation::DueCallback> Foundation::NextCallback() {
  if (frames_.empty()) return std::nullopt;
  CallbackFrame &frame = frames_.back();
  // Only the innermost frame is popped. An empty answer therefore means that this service's
  // callbacks are done; an outer service's frame stays and goes on when its own callback has
  // returned.
  if (halted_ || frame.next == frame.due.size()) {
    frames_.pop_back();
    return std::nullopt;
  }
  // The depth also counts dispatch notifications in progress. With a limit of 4, four may be
  // nested and asking for a fifth ends the run.
  if (notificationDepth_ >= limits_.notificationNesting) {
    StopAtLimit(Limit::NotificationNesting);
    frames_.clear();
    return std::nullopt;
  }
  // The entry is copied and the index advanced before the callback is entered, because services
  // called inside it may push and pop frames of their own.
  const PendingNotification callback = frame.due[frame.next++];
  ++depth_;
  ++notificationDepth_;
  if (callback.listener) {
    // Listeners leave no notification record, but still push a marker so that running_ has one
    // entry per callback in progress. routing_ counts the listeners now running.
    running_.push_back(NoRecord);
    ++routing_;
    ++listenerCalls_;
    return DueCallback{callback.notify, callback.words};
  }
  // Remembers which record CallbackReturned must complete. Callbacks nest, so the last one entered
  // is the first to return.
  running_.push_back(notifications_.size());
  notifications_.push_back({callback.descriptor, callback.ppi, std::nullopt});
  return DueCallback{callback.notify, {PeiServices(), callback.descriptor, callback.ppi}};
}

// Pairs with a successful NextCallback and undoes its depth counts. An empty status means the
// guest call did not come back: the run halts and the callbacks still queued in outer frames are
// dropped too.
void Foundation::CallbackReturned(std::optional<uint32_t> status) {
  // Enter clears running_ when a guest call fails to return, so there may be nothing left to close
  // here.
  if (running_.empty()) return;
  if (running_.back() == NoRecord) {
    --routing_;
  } else {
    notifications_[running_.back()].status = status;
  }
  running_.pop_back();
  --depth_;
  --notificationDepth_;
  if (!status) {
    halted_ = true;
    frames_.clear();
  }
}

void Foundation::RunCallbacks() {
  // A callback that calls a service may come back into this loop one level deeper; the nested loop
  // empties its own frame before this one continues.
  while (const std::optional<DueCallback> callback = NextCallback()) {
    CallbackReturned(caller_.Call(callback->notify, callback->arguments));
  }
}

uint32_t Foundation::ServeNow(Service service, std::span<const uint32_t> arguments) {
  if (stop_) return efi::Aborted;
  // A call with too few argument words is turned away before it is counted, so it does not shift
  // the call number that an injection waits for. Past this check Perform may index the service's
  // words freely.
  if (arguments.size() < ArgumentWords(service)) return efi::InvalidParameter;
  resultHigh_ = 0;
  const uint32_t call = ++calls_[size_t(service)];
  if (auto injected = injected_[size_t(service)]; injected && (injected->call == 0 || injected->call == call)) {
    // An injected error replaces the service, which then has no effect. An injected status that is
    // not an error, such as a warning, lets the service run and only replaces its answer, unless
    // the service itself fails.
    if (efi::IsError(injected->status)) return injected->status;
    uint32_t status = Perform(service, arguments);
    return efi::IsError(status) ? status : injected->status;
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
    // The boot mode is also a field of the PHIT HOB, so that is written anew with it.
    case Service::SetBootMode: bootMode_ = a[1], WriteHandoff(); return efi::Success;
    case Service::GetHobList: return Write32(a[1], hobStart_) ? efi::Success : efi::InvalidParameter;
    // HOB type and length are 16-bit parameters passed in 32-bit words; the upper halves are cut
    // off because they carry no meaning.
    case Service::CreateHob: return CreateHob(a[1] & 0xFFFF, a[2] & 0xFFFF, a[3]);
    // A 64-bit parameter takes two argument words here, so the length starts at word 3, not 2.
    case Service::InstallPeiMemory: return InstallPeiMemory(Wide(a, 1), Wide(a, 3));
    case Service::AllocatePages: return AllocatePages(a[1], a[2], a[3]);
    case Service::AllocatePool: return AllocatePool(a[1], a[2]);
    case Service::FreePages: return FreePages(Wide(a, 1), a[3]);
    case Service::CopyMem: return CopyMem(a[0], a[1], a[2]);
    case Service::SetMem: return SetMem(a[0], a[1], uint8_t(a[2]));
    case Service::ReportStatusCode: return ReportStatusCode(a);
    case Service::ResetSystem:
    case Service::ResetSystem2: return ResetSystem(service, a);
    case Service::RegisterForShadow: return RegisterForShadow(a[0]);
    case Service::FfsFindNextVolume:
    case Service::FfsFindNextFile:
    case Service::FfsFindSectionData:
    case Service::FfsFindFileByName:
    case Service::FfsGetFileInfo:
    case Service::FfsGetVolumeInfo:
    case Service::FindSectionData3:
    case Service::FfsGetFileInfo2: return FirmwareFiles(service, a);
    case Service::GetVariable: return GetVariable(a);
    case Service::NextVariableName: return NextVariableName(a);
    case Service::RscRegister: return RegisterListener(a[0]);
    case Service::RscUnregister: return UnregisterListener(a[0]);
    case Service::CpuIoMemRead:
    case Service::CpuIoMemWrite:
    case Service::CpuIoIoRead:
    case Service::CpuIoIoWrite: return CpuIoTransfer(service, a);
    case Service::PciCfgRead:
    case Service::PciCfgWrite:
    case Service::PciCfgModify: return PciCfgAccess(service, a);
    case Service::Count: break;
    // Every service without a case of its own lands in CpuIoAccess, including one newly added to
    // the enum, so a new service needs its case above.
    default: return CpuIoAccess(service, a);
  }
  return Fault(service, "no such service");
}

uint32_t Foundation::Fault(Service service, std::string what) {
  StopRun(RunStop{StopCause::ServiceFault, Limit::Count, service, std::string(ServicePiName(service)) + ": " + what});
  return efi::Aborted;
}

namespace {

// A PPI descriptor is EFI_PEI_PPI_DESCRIPTOR_PPI; a notify descriptor is a
// callback or a dispatch notification, not both; either may end its list.
bool ValidFlags(Foundation::DescriptorKind kind, uint32_t flags) {
  // With the terminate bit removed, the rest must equal one kind exactly. Flags with both notify
  // bits set match neither constant and are refused, as is any unknown bit.
  const uint32_t type = flags & ~abi::DescriptorTerminateList;
  if (kind == Foundation::DescriptorKind::Ppi) return type == abi::DescriptorPpi;
  return type == abi::DescriptorNotifyCallback || type == abi::DescriptorNotifyDispatch;
}

}  // namespace

bool Foundation::ReadDescriptor(GuestAddress address, DescriptorKind kind, Descriptor &descriptor) const {
  uint32_t guidAddress;
  descriptor.address = address;
  // The order matters: the GUID is read through guidAddress, which is set only once its own read
  // has succeeded. A null descriptor address fails at the first read.
  return Read32(address, descriptor.flags) && Read32(address + 4, guidAddress) &&
         Read32(address + 8, descriptor.pointer) && ValidFlags(kind, descriptor.flags) &&
         ReadGuid(guidAddress, descriptor.guid);
}

uint32_t Foundation::ReadDescriptorList(GuestAddress list, DescriptorKind kind, size_t room,
                                        std::vector<Descriptor> &descriptors) const {
  for (size_t index = 0;; ++index) {
    Descriptor descriptor;
    // The descriptor is read before the room is checked, so a malformed one just past the limit
    // gives EFI_INVALID_PARAMETER. With room for 2, a valid third gives EFI_OUT_OF_RESOURCES.
    // Either way descriptors holds a partial list that the callers discard.
    if (!ReadDescriptor(list + uint32_t(index) * abi::DescriptorSize, kind, descriptor)) return efi::InvalidParameter;
    if (index == room) return efi::OutOfResources;  // the walk ends here, whatever follows
    descriptors.push_back(descriptor);
    if (descriptor.flags & abi::DescriptorTerminateList) return efi::Success;
  }
}

// The whole list is installed before any notification of it is made due.
uint32_t Foundation::InstallPpi(GuestAddress list) {
  std::vector<Descriptor> descriptors;
  // With one platform PPI and three entries in all, two count against the module and the room is
  // MaxInstalledPpis - 2.
  const size_t room = MaxInstalledPpis + platformPpis_ - ppis_.size();  // the platform's own do not count
  // Nothing is added to ppis_ until the whole list has been read, so a bad descriptor anywhere
  // installs none of it.
  if (const uint32_t status = ReadDescriptorList(list, DescriptorKind::Ppi, room, descriptors); status != efi::Success) {
    return status;
  }
  for (const Descriptor &descriptor : descriptors) ppis_.push_back({descriptor.address, descriptor.guid, descriptor.pointer});
  for (const Descriptor &descriptor : descriptors) NotifyInstalled(descriptor.guid, descriptor.pointer);
  return efi::Success;
}

uint32_t Foundation::ReInstallPpi(GuestAddress oldDescriptor, GuestAddress newDescriptor) {
  // The entry is found by its descriptor's address, not by GUID, since several PPIs may share one
  // GUID.
  auto it = std::find_if(ppis_.begin(), ppis_.end(),
                         [&](const InstalledPpi &ppi) { return ppi.descriptor == oldDescriptor; });
  if (it == ppis_.end()) return efi::NotFound;
  Descriptor replacement;
  // Reading the replacement first leaves the old PPI installed if the new descriptor is bad. The
  // entry is then overwritten in place, which keeps the instance order LocatePpi counts in.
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
    // The count goes down only on a GUID match, because the first test short-circuits. For
    // instance 1 with two matches, the first lowers 1 to 0 and is passed over; the second is
    // taken.
    if (ppi.guid != guid || instance-- != 0) continue;
    if (descriptorOut != 0 && !Write32(descriptorOut, ppi.descriptor)) return efi::InvalidParameter;
    return Write32(ppiOut, ppi.ppi) ? efi::Success : efi::InvalidParameter;
  }
  return efi::NotFound;
}

// A PPI that is already installed makes the new notification due at once,
// as its installation would.
uint32_t Foundation::NotifyPpi(GuestAddress list) {
  std::vector<Descriptor> descriptors;
  if (const uint32_t status =
          ReadDescriptorList(list, DescriptorKind::Notify, MaxRegistrations - registrations_.size(), descriptors);
      status != efi::Success) {
    return status;
  }
  for (const Descriptor &descriptor : descriptors) {
    const bool callback = (descriptor.flags & abi::DescriptorNotifyCallback) != 0;
    // Registrations are kept after they fire, so each later installation of the GUID makes them
    // due again.
    registrations_.push_back({descriptor.guid, descriptor.address, descriptor.pointer, callback});
    for (const InstalledPpi &ppi : ppis_) {
      // Every installed PPI of that GUID counts: two instances make two firings, in installation
      // order.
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
  // Past the firing limit the notification is dropped, and the run has already been stopped by
  // then.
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
  const LimitInfo &info = InfoOf(limit);
  // The value shown is picked from limits_ through the member pointer in the limit's table row, so
  // the message states the limit this run was set up with.
  StopRun(RunStop{StopCause::Limit, limit, Service::Count,
                  "limit " + std::to_string(limits_.*info.value) + " " + std::string(info.unit)});
}

void Foundation::StopRun(RunStop stop) {
  // The first stop wins; later causes, which often follow from the first, do not overwrite it. The
  // queues are emptied before the engine is told, so it finds the run already halted.
  if (stop_) return;
  stop_ = std::move(stop);
  halted_ = true;
  pending_.clear();
  due_.clear();
  caller_.AbortRun(*stop_);
}

// Dispatch notifications run only from the dispatcher's own level, never
// inside a guest call: those made due during a module's call fire after it
// returns, in the order they were made due.
void Foundation::DrainNotifications() {
  // Finishing the memory installation can leave new dispatch notifications, so the queue is
  // drained again. The loop ends because FinishMemoryInstallation clears memoryPending_.
  for (;;) {
    DrainPending();
    if (!memoryPending_ || depth_ != 0 || halted_) return;
    FinishMemoryInstallation();
  }
}

void Foundation::DrainPending() {
  // Nothing runs while a guest call is in progress; the entries stay queued for the drain at the
  // outermost level. The stop is tested again each time round, as the function just called may
  // have ended the run.
  while (depth_ == 0 && !halted_ && !pending_.empty()) {
    const PendingNotification next = pending_.front();
    pending_.pop_front();
    const uint32_t arguments[] = {PeiServices(), next.descriptor, next.ppi};
    // The record is kept by index, not by reference, since notifications nested in the call append
    // to the same list.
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
  // Saved because a callback that never returned has not had its counts lowered by
  // CallbackReturned. Without the restore, depth_ would stay above 0 and hold back every later
  // drain.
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
  // The top of dispatching_ is the image now running, which RegisterForShadow checks its caller's
  // handle against. It is popped before draining, so a notification that fires afterwards cannot
  // register this image.
  dispatching_.push_back({entryPoint, fileHandle});
  std::optional<uint32_t> status = Enter(entryPoint, arguments);
  dispatching_.pop_back();
  DrainNotifications();
  return status;
}

// As PI has it once the PEIM that installed permanent memory returns: the
// Foundation installs EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI, then calls
// each image registered for shadow again, in the order they registered.
void Foundation::FinishMemoryInstallation() {
  if (!memoryPending_ || depth_ != 0 || halted_) return;
  // Cleared first, since the calls below drain notifications themselves and would otherwise start
  // this installation over again.
  memoryPending_ = false;
  RunDueNotifications(InstallPpi(platform_.ramBase + MemoryPpiDescriptorOffset));
  // Looping over a copy keeps the walk intact whatever happens to shadowed_ while an image runs.
  const std::vector<Image> shadowed = shadowed_;
  for (const Image &image : shadowed) {
    if (halted_) break;
    Dispatch(image.entryPoint, image.fileHandle);
  }
}

// Before memory, the image being dispatched is called again once memory is
// installed; after, it already runs with memory: EFI_ALREADY_STARTED.
uint32_t Foundation::RegisterForShadow(GuestAddress fileHandle) {
  if (memoryInstalled_) return efi::AlreadyStarted;
  auto same = [&](const Image &image) { return image.fileHandle == fileHandle; };
  // Only the innermost image being dispatched may register, and only under its own handle; any
  // other handle is EFI_NOT_FOUND. Registering twice gives EFI_ALREADY_STARTED below.
  if (dispatching_.empty() || !same(dispatching_.back())) return efi::NotFound;
  if (std::any_of(shadowed_.begin(), shadowed_.end(), same)) return efi::AlreadyStarted;
  if (shadowed_.size() >= MaxShadowed) return efi::OutOfResources;
  shadowed_.push_back(dispatching_.back());
  return efi::Success;
}

// ResetSystem() or ResetSystem2(ResetType, ResetStatus, DataSize, ResetData):
// the run ends with what was asked for.
uint32_t Foundation::ResetSystem(Service service, std::span<const uint32_t> a) {
  ResetRecord reset;
  reset.service = service;
  std::string detail = std::string(ServicePiName(service));
  if (service == Service::ResetSystem2) {
    constexpr uint32_t MaxResetData = 0x10000;
    reset.type = a[0];
    reset.status = a[1];
    if (a[2] != 0 && a[3] != 0) {
      // The size comes from the guest, so the copy is held to 64 KiB: a claim of 0x20000 bytes
      // keeps the first 0x10000. If they cannot be read, the record is flagged and holds no data.
      reset.data.resize(std::min(a[2], MaxResetData));
      if (!memory_.Read(a[3], reset.data.data(), uint32_t(reset.data.size()))) {
        reset.data.clear();
        reset.unreadable = true;
      }
    }
    constexpr std::string_view types[] = {"EfiResetCold", "EfiResetWarm", "EfiResetShutdown",
                                          "EfiResetPlatformSpecific"};
    // Types 0 to 3 are shown by name, and any greater value as a hex number.
    detail += ": " + (reset.type < std::size(types) ? std::string(types[reset.type]) : support::Hex32(reset.type)) +
              ", " + support::EfiStatusText(reset.status) + ", " +
              (reset.unreadable ? "unreadable data at " + support::Hex32(a[3])
                                : std::to_string(reset.data.size()) + " bytes of data");
  }
  // Stored before the stop, because StopRun calls out to the engine, which may want the record.
  reset_ = std::move(reset);
  StopRun(RunStop{StopCause::Reset, Limit::Count, service, detail});
  return efi::Success;
}

std::optional<uint32_t> Foundation::CallGuest(GuestAddress function, std::span<const uint32_t> arguments) {
  std::optional<uint32_t> status = Enter(function, arguments);
  DrainNotifications();
  return status;
}

uint32_t Foundation::InstallVariablePpi(unsigned instance) {
  if (instance >= stores_.size()) return efi::InvalidParameter;
  // The first descriptor of the pair is the one installed here, so the next reinstallation must
  // start from it.
  installedDescriptor_[instance] = 0;
  return RunDueNotifications(InstallPpi(platform_.ramBase + VariableDescriptorsOffset + 2 * instance * abi::DescriptorSize));
}

void Foundation::DispatchEnded() {
  // A run that has halted keeps its own cause: the missing memory would only be a consequence of
  // it.
  if (memoryInstall_ != MemoryInstall::Expected || memoryInstalled_ || halted_) return;
  StopRun(RunStop{StopCause::MemoryNotInstalled, Limit::Count, Service::Count,
                  "dispatch ended and no PEIM called InstallPeiMemory, which this platform expects"});
}

void Foundation::SetupFailed(std::string detail) {
  StopRun(RunStop{StopCause::SetupFailed, Limit::Count, Service::Count, std::move(detail)});
}

uint32_t Foundation::InstallPlatformPpi(const Guid &guid, PlatformInterface interface, std::span<const uint8_t> data) {
  const GuestAddress base = platform_.ramBase;
  GuestAddress ppi = 0;
  switch (interface) {
    // Empty data gives a PPI with a null interface, which is allowed; a 0 from Place for data that
    // is not empty is caught below as lack of room.
    case PlatformInterface::Data: ppi = data.empty() ? 0 : Place(data); break;
    case PlatformInterface::ReadOnlyVariable: ppi = VariablePpi(0); break;
    case PlatformInterface::CpuIo: ppi = base + CpuIoPpiOffset; break;
    case PlatformInterface::PciCfg: ppi = base + PciCfgPpiOffset; break;
    case PlatformInterface::RscHandler: ppi = base + RscHandlerPpiOffset; break;
    case PlatformInterface::MemoryDiscovered:  // PI gives this PPI no interface
    case PlatformInterface::Count: break;
  }
  const GuestAddress guidAt = Place(guid);
  uint8_t descriptor[abi::DescriptorSize];
  support::PutLe32(descriptor, abi::DescriptorPpi | abi::DescriptorTerminateList);
  support::PutLe32(descriptor + 4, guidAt);
  support::PutLe32(descriptor + 8, ppi);
  const GuestAddress descriptorAt = Place(descriptor);
  // Checked only after all the pieces are placed. Space already taken from the areas is not given
  // back on failure; it returns with the next Reset.
  if (guidAt == 0 || descriptorAt == 0 || (interface == PlatformInterface::Data && !data.empty() && ppi == 0)) {
    return efi::OutOfResources;
  }
  return RunDueNotifications(InstallPpi(descriptorAt));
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

int Foundation::StoreOf(GuestAddress variablePpi) const {
  for (unsigned instance = 0; instance < stores_.size(); ++instance) {
    // The This pointer a guest passes identifies the store. One that is not the address of a
    // variable PPI gives -1, which callers report as EFI_INVALID_PARAMETER.
    if (VariablePpi(instance) == variablePpi) return int(instance);
  }
  return -1;
}

namespace {

bool ReadName(const GuestMemory &memory, GuestAddress address, std::u16string &name) {
  name.clear();
  // The terminator must be among the 512 units, so the longest name accepted has 511 characters.
  // Without the bound, an unterminated name would be walked through guest memory.
  for (unsigned unit = 0; unit < MaxNameUnits; ++unit) {
    uint8_t bytes[2];
    // Reading one unit at a time lets a name end right before memory that cannot be read.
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
    // The size needed goes back to the guest, which can then call again with a large enough
    // buffer; data and attributes are left alone.
    Write32(a[4], size);
    return efi::BufferTooSmall;
  }
  // A variable with no data needs no buffer, so a null Data pointer is refused only when there is
  // something to copy.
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
    // A walk can only continue from a variable the store holds: an unknown name is
    // EFI_INVALID_PARAMETER, while running past the last one is EFI_NOT_FOUND, the normal end.
    if (it == store.end()) return efi::InvalidParameter;
    next = size_t(it - store.begin()) + 1;
  }
  if (next >= store.size()) return efi::NotFound;
  const Variable &variable = store[next];
  // The size is in bytes and includes the terminator: a name of 4 characters needs (4 + 1) * 2 =
  // 10.
  const uint32_t needed = uint32_t(variable.name.size() + 1) * 2;
  if (capacity < needed) {
    Write32(a[1], needed);
    return efi::BufferTooSmall;
  }
  std::vector<uint8_t> bytes;
  // Each unit is stored low byte first, the order in which ReadName takes it back when the guest
  // passes the name in again.
  for (char16_t c : variable.name) bytes.push_back(uint8_t(c)), bytes.push_back(uint8_t(c >> 8));
  bytes.push_back(0), bytes.push_back(0);
  if (!memory_.Write(a[2], bytes.data(), needed) || !memory_.Write(a[3], variable.vendor.data(), 16)) {
    return efi::InvalidParameter;
  }
  Write32(a[1], needed);
  return efi::Success;
}

bool Foundation::PpiInstalled(const Guid &guid) const {
  return std::any_of(ppis_.begin(), ppis_.end(), [&](const InstalledPpi &ppi) { return ppi.guid == guid; });
}

}  // namespace sim
