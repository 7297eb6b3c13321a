// The Foundation model on its own: a flat fake memory and guest routines
// written here in C++, which call the services as a module would.
#include <gtest/gtest.h>

#include <functional>

#include "SimPlatform/Boot.h"
#include "Support/LittleEndian.h"
#include "Tests/SimPlatform/FoundationFixture.h"

namespace {

using namespace foundationtest;

// The slot below the IDT base leads to the table in two loads: IdtBase() - 4 holds the services
// pointer, and the word at that pointer holds the table's address. The slots at 32, 80 and 88 must
// hold the entries the engine serves, or a guest calling through the table would reach the wrong
// service.
TEST_F(FoundationTest, ServicesPointerSitsBelowTheIdtBaseAndNamesTheTable) {
  EXPECT_EQ(memory_.U32(foundation_.IdtBase() - 4), foundation_.PeiServices());
  const GuestAddress table = memory_.U32(foundation_.PeiServices());
  EXPECT_EQ(memory_.U32(table + 32), Platform().serviceEntries[size_t(Service::LocatePpi)]);
  EXPECT_EQ(memory_.U32(table + 88), Platform().serviceEntries[size_t(Service::ReportStatusCode)]);
  EXPECT_EQ(memory_.U32(table + 80), Platform().serviceEntries[size_t(Service::CopyMem)]);
  sim::PlatformSetup empty;
  empty.servicesPointer = false;
  Reset(empty);
  EXPECT_EQ(memory_.U32(foundation_.IdtBase() - 4), 0u);
}

TEST_F(FoundationTest, NotificationRegisteredFirstFiresOnInstallAndAgainOnReinstall) {
  std::vector<uint32_t> ppis;
  // A notify routine receives the services pointer, the notify descriptor and the PPI's interface,
  // so a[2] is the interface. The 7 it returns is an arbitrary status, there to be recognised in
  // the notification record.
  const GuestAddress notify = guest_.Add([&](auto a) {
    ppis.push_back(a[2]);
    return 7u;
  });
  // A PEIM is entered with its file handle and the services pointer, so a[1] is what it hands on
  // to NotifyPpi. The PEIM returns that service's status, which makes a failed registration show
  // in the result of Dispatch.
  const GuestAddress entry = guest_.Add([&](auto a) { return Call(Service::NotifyPpi, {a[1], NotifyList(0, notify)}); });
  EXPECT_EQ(foundation_.Dispatch(entry), 0u);
  EXPECT_TRUE(ppis.empty());
  foundation_.InstallVariablePpi(0);
  foundation_.ReinstallVariablePpi(0);
  foundation_.ReinstallVariablePpi(0);
  // One installation and two reinstallations make three firings, each with the same interface
  // because reinstalling does not move the PPI.
  EXPECT_EQ(ppis, std::vector<uint32_t>(3, foundation_.VariablePpi(0)));
  ASSERT_EQ(foundation_.Notifications().size(), 3u);
  EXPECT_EQ(foundation_.Notifications()[0].status, 7u);
  // The list was written at offset 0, so the descriptor of the firing is Local itself.
  EXPECT_EQ(foundation_.Notifications()[0].descriptor, Local);
}

// A callback runs from within the service that installs the PPI (or that
// registers it for a PPI already installed); a dispatch notification runs
// once the PEIM that caused it has returned.
struct WhenCase {
  const char *name;
  // The flags word of the notify descriptor: 0x20 asks for a callback, 0x40 for a dispatch
  // notification, and the top bit ends the list.
  uint32_t flags;
  bool installedBefore;  // else the PEIM installs it after registering
  bool firesInsideTheService;
};

class NotificationTimingTest : public FoundationTest, public ::testing::WithParamInterface<WhenCase> {};

TEST_P(NotificationTimingTest, FiresWhenItsFlagSays) {
  const WhenCase &c = GetParam();
  // With the PPI already there, the registration itself makes the notification due; otherwise the
  // InstallPpi call inside the PEIM does.
  if (c.installedBefore) foundation_.InstallVariablePpi(0);
  // Shared by reference between the two routines, so the notify routine can tell whether it was
  // entered before or after the PEIM reached its end.
  bool peimReturned = false;
  std::vector<bool> firedInsidePeim;
  const GuestAddress notify = guest_.Add([&](auto) {
    firedInsidePeim.push_back(!peimReturned);
    return 0u;
  });
  const GuestAddress peim = guest_.Add([&](auto a) {
    uint32_t status = Call(Service::NotifyPpi, {a[1], NotifyList(0, notify, c.flags)});
    if (!c.installedBefore) {
      // A PPI descriptor is three words: flags, GUID pointer and interface. It points at the GUID
      // at Local + 0x800, which must be the one the notification names, or installing it would
      // fire nothing.
      memory_.Put32(Local + 0x40, 0x80000010), memory_.Put32(Local + 0x44, Local + 0x800);
      memory_.Put32(Local + 0x48, 0x1234);
      // The statuses are combined so that a failure of either service reaches the check on
      // Dispatch.
      status |= Call(Service::InstallPpi, {a[1], Local + 0x40});
    }
    // Right after the service that made it due.
    EXPECT_EQ(foundation_.Notifications().size(), c.firesInsideTheService ? 1u : 0u);
    // Set as the PEIM's last act, after its services have returned: a callback has by then seen
    // false, while a dispatch notification has yet to run and will see true.
    peimReturned = true;
    return status;
  });
  EXPECT_EQ(foundation_.Dispatch(peim), 0u);
  // The one-element vector also fixes the count: a second firing fails here even if its timing is
  // right.
  EXPECT_EQ(firedInsidePeim, std::vector<bool>{c.firesInsideTheService});
  ASSERT_EQ(foundation_.Notifications().size(), 1u);
  EXPECT_EQ(foundation_.Notifications()[0].status, 0u);
}

// The rows cross the two flags with the two ways of becoming due. Comparing DispatchOnNotifyPpi
// with CallbackOnNotifyPpi, for example, changes nothing but the flag, so the timing can follow
// from the flag alone.
INSTANTIATE_TEST_SUITE_P(Flags, NotificationTimingTest,
                         ::testing::Values(WhenCase{"CallbackOnNotifyPpi", 0x80000020, true, true},
                                           WhenCase{"DispatchOnNotifyPpi", 0x80000040, true, false},
                                           WhenCase{"CallbackOnInstallPpi", 0x80000020, false, true},
                                           WhenCase{"DispatchOnInstallPpi", 0x80000040, false, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(FoundationTest, CallbacksOfOneInstallationRunInRegistrationOrderBeforeItReturns) {
  std::vector<int> order;
  // push_back returns nothing, so the comma expression makes 0u the routine's status.
  const GuestAddress first = guest_.Add([&](auto) { return order.push_back(1), 0u; });
  const GuestAddress second = guest_.Add([&](auto) { return order.push_back(2), 0u; });
  const GuestAddress dispatch = guest_.Add([&](auto) { return order.push_back(3), 0u; });
  // The dispatch notification is registered first yet must run last. Were registration order alone
  // to decide, the result would be 3, 1, 2. Separate offsets keep the three descriptors from
  // overwriting one another.
  Call(Service::NotifyPpi, {0, NotifyList(0x100, dispatch, 0x80000040)});
  Call(Service::NotifyPpi, {0, NotifyList(0x200, first)});
  Call(Service::NotifyPpi, {0, NotifyList(0x300, second)});
  // No PEIM is running here, so the dispatch queue has to be emptied before this call returns; the
  // order is checked straight afterwards.
  foundation_.InstallVariablePpi(0);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));  // the dispatcher's queue comes after the callbacks
}

// A PPI the platform installs for the platform file: LocatePpi finds it
// with the interface it names (a data block as given; the platform's own
// PPIs where the services table and the database name them; no interface
// for the permanent-memory PPI, as PI gives it), and a notification on its
// GUID fires with that interface.
TEST_F(FoundationTest, PlatformPpisAreFoundWithTheirInterfaces) {
  const Bytes data = {0xDE, 0xAD, 0xBE, 0xEF, 0x01};
  const sim::Guid dataGuid = support::MakeGuid(0x0badf00d, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10});
  std::vector<uint32_t> notified;
  const GuestAddress notify = guest_.Add([&](auto a) {
    notified.push_back(a[2]);
    return 0u;
  });
  memory_.Put(Local + 0x800, Bytes(dataGuid.begin(), dataGuid.end()));
  // The notify descriptor is written by hand so that it names the GUID just stored at Local +
  // 0x800: callback flag, GUID pointer, routine.
  memory_.Put32(Local, 0x80000020), memory_.Put32(Local + 4, Local + 0x800), memory_.Put32(Local + 8, notify);
  ASSERT_EQ(Call(Service::NotifyPpi, {0, Local}), 0u);

  // Stores the GUID in guest memory, asks LocatePpi for the given instance with a null descriptor
  // pointer, which the service accepts, and returns the interface it wrote to Local + 0x120.
  auto locate = [&](const sim::Guid &guid, uint32_t instance = 0) {
    memory_.Put(Local + 0x100, Bytes(guid.begin(), guid.end()));
    EXPECT_EQ(Call(Service::LocatePpi, {0, Local + 0x100, instance, 0, Local + 0x120}), 0u);
    return memory_.U32(Local + 0x120);
  };
  const uint32_t table = memory_.U32(foundation_.PeiServices());
  // Read before any platform PPI is installed, so it is the router the platform already has,
  // against which the RscHandler row below is compared.
  const uint32_t router = locate(support::RscHandlerPpiGuid);
  ASSERT_EQ(foundation_.InstallPlatformPpi(dataGuid, sim::PlatformInterface::Data, data), 0u);
  const uint32_t block = locate(dataGuid);
  // The interface of a data block is the address of a copy in guest memory, so the bytes there are
  // compared, not just the address.
  Bytes read(data.size());
  ASSERT_TRUE(memory_.Read(block, read.data(), uint32_t(read.size())));
  EXPECT_EQ(read, data);
  // Exactly one firing, carrying the same address LocatePpi gave: looking a PPI up does not
  // notify.
  EXPECT_EQ(notified, std::vector<uint32_t>{block});

  const struct {
    sim::PlatformInterface interface;
    uint32_t expected;
  } shared[] = {
      {sim::PlatformInterface::ReadOnlyVariable, foundation_.VariablePpi(0)},
      {sim::PlatformInterface::CpuIo, memory_.U32(table + 96)},   // the table's CpuIo slot
      {sim::PlatformInterface::PciCfg, memory_.U32(table + 100)},  // and its PciCfg slot
      {sim::PlatformInterface::RscHandler, router},
      {sim::PlatformInterface::MemoryDiscovered, 0},
  };
  // The rows below share this one GUID, so each installation adds an instance instead of replacing
  // the last, and a row's index is also its instance number. Instance 2, for example, is the
  // PciCfg row.
  const sim::Guid other = support::MakeGuid(0x0badf00e, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10});
  for (uint32_t instance = 0; instance < std::size(shared); ++instance) {
    ASSERT_EQ(foundation_.InstallPlatformPpi(other, shared[instance].interface), 0u);
    EXPECT_EQ(locate(other, instance), shared[instance].expected) << instance;
  }
}

TEST_F(FoundationTest, DescriptorsMustCarryTheirOwnType) {
  // A notify descriptor needs exactly one of the two notify types. These carry the PPI type 0x10,
  // both notify types (0x60), a PPI type mixed with callback (0x30), and no type.
  for (uint32_t flags : {0x80000010u, 0x80000060u, 0x80000030u, 0x80000000u}) {
    EXPECT_EQ(Call(Service::NotifyPpi, {0, NotifyList(0, 0x1234, flags)}), teststatus::InvalidParameter) << flags;
  }
  EXPECT_EQ(Call(Service::NotifyPpi, {0, 0}), teststatus::InvalidParameter);
  // The mirror case for InstallPpi: both notify types, and the PPI type mixed with callback, are
  // refused although GUID and interface are filled in.
  for (uint32_t flags : {0x80000020u, 0x80000040u, 0x80000030u}) {
    memory_.Put32(Local + 0x40, flags), memory_.Put32(Local + 0x44, Local + 0x800), memory_.Put32(Local + 0x48, 1);
    EXPECT_EQ(Call(Service::InstallPpi, {0, Local + 0x40}), teststatus::InvalidParameter) << flags;
  }
}

TEST_F(FoundationTest, LocatePpiFindsEachInstance) {
  sim::PlatformSetup setup;
  // Two variable PPIs with empty stores; setup only prepares them, and they cannot be located
  // until InstallVariablePpi is called for each.
  setup.variableInstances.resize(2);
  Reset(setup);
  memory_.Put(Local, Bytes(sim::ReadOnlyVariable2PpiGuid.begin(), sim::ReadOnlyVariable2PpiGuid.end()));
  EXPECT_EQ(Call(Service::LocatePpi, {0, Local, 0, 0, Local + 0x20}), teststatus::NotFound);
  foundation_.InstallVariablePpi(0);
  foundation_.InstallVariablePpi(1);
  for (uint32_t instance : {0u, 1u}) {
    EXPECT_EQ(Call(Service::LocatePpi, {0, Local, instance, Local + 0x24, Local + 0x20}), 0u);
    EXPECT_EQ(memory_.U32(Local + 0x20), foundation_.VariablePpi(instance));
    EXPECT_NE(memory_.U32(Local + 0x24), 0u);
  }
  // Two instances are numbered 0 and 1, so 2 is the first that does not exist.
  EXPECT_EQ(Call(Service::LocatePpi, {0, Local, 2, 0, Local + 0x20}), teststatus::NotFound);
  // The interface pointer is required, unlike the descriptor pointer, which may be null as in the
  // call above.
  EXPECT_EQ(Call(Service::LocatePpi, {0, Local, 0, 0, 0}), teststatus::InvalidParameter);
}

struct GetVariableCase {
  const char *name;
  // Each flag replaces one argument of the call with null while the memory behind it is still
  // prepared.
  bool nullName, nullGuid, nullSize, nullData;
  // The buffer size the caller claims; the buffer itself is 8 bytes in each case.
  uint32_t capacity;
  uint32_t status;
  // What the size slot holds afterwards: the variable's 6 bytes when it fits or is too big, the
  // caller's own value when an argument is refused.
  uint32_t sizeAfter;
};

class GetVariableTest : public FoundationTest, public ::testing::WithParamInterface<GetVariableCase> {};

TEST_P(GetVariableTest, FollowsTheGetVariableContract) {
  const GetVariableCase &c = GetParam();
  sim::PlatformSetup setup;
  // One PPI instance whose store has a single variable: its name, GUID, attributes 7 and six bytes
  // of data.
  setup.variableInstances = {{{u"EFIDebug", sim::DebugLevelVariableGuid, 7, {1, 2, 3, 4, 5, 6}}}};
  Reset(setup);
  const GuestAddress name = Local, guid = Local + 0x40, size = Local + 0x60, data = Local + 0x80, attr = Local + 0x64;
  // The name is UTF-16 in little-endian order, closed by a two-byte zero.
  memory_.Put(name, {'E', 0, 'F', 0, 'I', 0, 'D', 0, 'e', 0, 'b', 0, 'u', 0, 'g', 0, 0, 0});
  memory_.Put(guid, Bytes(sim::DebugLevelVariableGuid.begin(), sim::DebugLevelVariableGuid.end()));
  memory_.Put32(size, c.capacity);
  // The filler shows how far the service writes: two 0xEE bytes must remain after the six of the
  // value.
  memory_.Put(data, Bytes(8, 0xEE));
  const uint32_t status = Call(Service::GetVariable, {foundation_.VariablePpi(0), c.nullName ? 0 : name,
                                                      c.nullGuid ? 0 : guid, attr, c.nullSize ? 0 : size,
                                                      c.nullData ? 0 : data});
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(memory_.U32(size), c.sizeAfter);
  Bytes stored(8);
  memory_.Read(data, stored.data(), 8);
  // On failure the buffer stays as it was. With a capacity of 5 the service reports size 6 but
  // does not copy the five bytes that would fit.
  EXPECT_EQ(stored, status == 0 ? Bytes({1, 2, 3, 4, 5, 6, 0xEE, 0xEE}) : Bytes(8, 0xEE));
  // Attributes are written on success only; the too-small answer leaves the slot at zero as well.
  EXPECT_EQ(memory_.U32(attr), status == 0 ? 7u : 0u);
}

// The capacities 8, 6 and 5 lie above, at and below the variable's 6 bytes; the null cases use 8
// so that size cannot be the reason for the refusal.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetVariableTest,
    ::testing::Values(GetVariableCase{"Fits", false, false, false, false, 8, 0, 6},
                      GetVariableCase{"ExactFit", false, false, false, false, 6, 0, 6},
                      GetVariableCase{"TooSmallTellsTheSize", false, false, false, false, 5, 0x80000005, 6},
                      GetVariableCase{"NullName", true, false, false, false, 8, 0x80000002, 8},
                      GetVariableCase{"NullGuid", false, true, false, false, 8, 0x80000002, 8},
                      GetVariableCase{"NullSize", false, false, true, false, 8, 0x80000002, 8},
                      GetVariableCase{"NullData", false, false, false, true, 8, 0x80000002, 8}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FoundationTest, EachVariablePpiInstanceHasItsOwnStore) {
  sim::PlatformSetup setup;
  // The first store is empty and the second holds the variable, so the same lookup must fail on
  // one PPI and succeed on the other. The PPI address passed first selects the store.
  setup.variableInstances = {{}, {{u"A", sim::DebugLevelVariableGuid, 7, {9}}}};
  Reset(setup);
  memory_.Put(Local, {'A', 0, 0, 0});
  memory_.Put(Local + 0x40, Bytes(sim::DebugLevelVariableGuid.begin(), sim::DebugLevelVariableGuid.end()));
  memory_.Put32(Local + 0x60, 4);
  EXPECT_EQ(Call(Service::GetVariable, {foundation_.VariablePpi(0), Local, Local + 0x40, 0, Local + 0x60, Local + 0x80}),
            teststatus::NotFound);
  EXPECT_EQ(Call(Service::GetVariable, {foundation_.VariablePpi(1), Local, Local + 0x40, 0, Local + 0x60, Local + 0x80}),
            0u);
  EXPECT_EQ(Call(Service::GetVariable, {Local, Local, Local + 0x40, 0, Local + 0x60, Local + 0x80}),
            teststatus::InvalidParameter);  // not a variable PPI of this platform
}

TEST_F(FoundationTest, HobListKeepsPhitFirstAndEndLast) {
  sim::PlatformSetup setup;
  // Room for the PHIT (56), the end HOB (8) and HOBs of 32 and 16 bytes: 112 in total, with
  // nothing to spare.
  setup.hobMemorySize = 56 + 8 + 32 + 16;
  Reset(setup);
  EXPECT_EQ(Call(Service::CreateHob, {0, 4, 29, Local}), 0u);  // kept in 8-byte steps: 32
  EXPECT_EQ(Call(Service::CreateHob, {0, 4, 16, Local + 4}), 0u);
  // The list is now full at 56 + 32 + 16 + 8 = 112 bytes, so even the smallest HOB is refused.
  EXPECT_EQ(Call(Service::CreateHob, {0, 4, 8, Local + 8}), teststatus::OutOfResources);
  EXPECT_EQ(memory_.U32(Local + 8), 0u);
  // A HOB cannot be shorter than its own 8-byte header. The list is full here too, so the length
  // must be judged before the room.
  EXPECT_EQ(Call(Service::CreateHob, {0, 4, 4, Local + 8}), teststatus::InvalidParameter);

  const auto hobs = foundation_.Hobs();
  ASSERT_EQ(hobs.size(), 4u);
  // Bytes 0 and 2 of a HOB are the low bytes of its type and its length, enough for values below
  // 256.
  EXPECT_EQ((std::array{hobs[0][0], hobs[0][2]}), (std::array<uint8_t, 2>{1, 56}));
  EXPECT_EQ((std::array{hobs[1][0], hobs[1][2]}), (std::array<uint8_t, 2>{4, 32}));
  EXPECT_EQ((std::array{hobs[2][0], hobs[2][2]}), (std::array<uint8_t, 2>{4, 16}));
  EXPECT_EQ((std::array{hobs[3][0], hobs[3][1], hobs[3][2]}), (std::array<uint8_t, 3>{0xFF, 0xFF, 8}));
  EXPECT_EQ(memory_.U32(Local), foundation_.HobListStart() + 56);
  // The PHIT's end of list follows the new HOBs.
  EXPECT_EQ(memory_.U32(foundation_.HobListStart() + 48), foundation_.HobListStart() + 56 + 32 + 16);
}

TEST_F(FoundationTest, InjectedWarningPerformsTheServiceAndErrorHasNoEffect) {
  // An injected warning replaces the status but lets the work happen, so this call still adds a
  // HOB; the injected error below must add none.
  foundation_.Inject(Service::CreateHob, 0x00000004);
  EXPECT_EQ(Call(Service::CreateHob, {0, 4, 24, Local}), 0x00000004u);
  foundation_.Inject(Service::CreateHob, 0x80000007);
  EXPECT_EQ(Call(Service::CreateHob, {0, 4, 24, Local + 4}), 0x80000007u);
  EXPECT_EQ(foundation_.Hobs().size(), 3u);  // PHIT, one HOB, end

  foundation_.Inject(Service::ReportStatusCode, 0x80000007);
  EXPECT_EQ(Call(Service::ReportStatusCode, {0, 1, 2, 3, 0, 0}), 0x80000007u);
  EXPECT_TRUE(foundation_.StatusCodes().empty());
}

TEST_F(FoundationTest, StatusCodeKeepsTheDataAsItStoodAtTheCall) {
  // Status-code data starts with a 16-bit header size (20) and a 16-bit data size (2), so the
  // whole is 22 bytes and the payload begins at offset 20.
  memory_.Put(Local, {20, 0, 2, 0});
  memory_.Put(Local + 20, {0xAB, 0xCD});
  memory_.Put(Local + 0x100, Bytes(16, 0x42));
  std::vector<Bytes> seen;
  foundation_.onStatusCode = [&](const sim::StatusCodeRecord &record) { seen.push_back(record.data); };
  EXPECT_EQ(Call(Service::ReportStatusCode, {0, 3, 0x03050000, 1, Local + 0x100, Local}), 0u);
  // The guest reuses its buffer after the call. The record must still show 0xAB, which holds only
  // if the bytes were copied during the call.
  memory_.Put(Local + 20, {0, 0});
  ASSERT_EQ(foundation_.StatusCodes().size(), 1u);
  const sim::StatusCodeRecord &record = foundation_.StatusCodes()[0];
  EXPECT_EQ((std::array{record.type, record.value, record.instance}), (std::array{3u, 0x03050000u, 1u}));
  sim::Guid caller;
  caller.fill(0x42);
  EXPECT_EQ(record.callerId, caller);
  ASSERT_EQ(record.data.size(), 22u);
  EXPECT_EQ(record.data[20], 0xAB);
  // The listener was called once, with the same bytes the record keeps.
  EXPECT_EQ(seen, std::vector<Bytes>{record.data});
}

// Each limit stops the run with its fault: nothing more is kept or
// dispatched, and every later service answers EFI_ABORTED.
struct LimitCase {
  const char *name;
  sim::RunLimits limits;
  // Drives the fixture into the limit. It takes the fixture as an argument because the cases are
  // built before any fixture exists.
  std::function<void(FoundationTest &)> run;
  std::string fault;
  // How many records must remain once the run has stopped: those made within the limit, without
  // the one that broke it.
  size_t codes, notifications;
};

class LimitTest : public FoundationTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(LimitTest, StopsTheRunWithItsFault) {
  const LimitCase &c = GetParam();
  sim::PlatformSetup setup;
  setup.limits = c.limits;
  Reset(setup);
  c.run(*this);
  EXPECT_TRUE(foundation_.Halted());
  ASSERT_TRUE(foundation_.Stopped());
  EXPECT_EQ(foundation_.Stopped()->kind(), c.fault);
  // The guest is aborted once, although some cases go on calling services after the stop.
  EXPECT_EQ(guest_.aborted, std::vector<std::string>{c.fault});
  EXPECT_EQ(foundation_.StatusCodes().size(), c.codes);
  EXPECT_EQ(foundation_.Notifications().size(), c.notifications);
  EXPECT_EQ(Call(Service::ReportStatusCode, {0, 1, 2, 3, 0, 0}), 0x80000015u);  // EFI_ABORTED
}

void ReportTenTimes(FoundationTest &test) {
  test.memory_.Put(Local, {20, 0, 10, 0});  // 30 bytes: the header and 10 bytes of data
  // Ten calls pass either limit. With 95 bytes allowed, three records take 90 and the fourth would
  // make 120; the remaining calls find the run already stopped.
  for (int i = 0; i < 10; ++i) test.Call(Service::ReportStatusCode, {0, 3, 0, 0, 0, Local});
}

// A notification that reinstalls its PPI, which makes it due again.
std::function<void(FoundationTest &)> ReinstallingNotification(uint32_t flags) {
  // The flags are captured by value because the returned function runs long after this one has
  // returned.
  return [flags](FoundationTest &test) {
    const GuestAddress notify = test.guest_.Add([&](auto) {
      test.foundation_.ReinstallVariablePpi(0);
      return 0u;
    });
    test.Call(Service::NotifyPpi, {0, test.NotifyList(0, notify, flags)});
    // Starts the chain. Each firing causes the next, so nothing but a limit ends it.
    test.foundation_.InstallVariablePpi(0);
  };
}

INSTANTIATE_TEST_SUITE_P(
    Limits, LimitTest,
    ::testing::Values(
        LimitCase{"StatusCodes", {.statusCodes = 3}, ReportTenTimes, "too many status codes", 3, 0},
        LimitCase{"StatusCodeBytes", {.statusCodeBytes = 95}, ReportTenTimes, "too much status-code data", 3, 0},
        // A dispatch notification fires again after each firing; a callback
        // runs again from within the reinstallation.
        LimitCase{"NotificationFirings", {.notificationFirings = 5}, ReinstallingNotification(0x80000040),
                  "too many notification firings", 0, 5},
        LimitCase{"NotificationNesting", {.notificationNesting = 3}, ReinstallingNotification(0x80000020),
                  "notifications nested too deep", 0, 3}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FoundationTest, FullPpiDatabaseAndNotifyListAnswerOutOfResources) {
  memory_.Put(Local + 0x800, Bytes(16, 0x33));
  // The same descriptor is installed each time: duplicates are accepted and each takes an entry of
  // its own.
  for (unsigned index = 0; index < 256; ++index) {  // the entries each holds
    memory_.Put32(Local, 0x80000010), memory_.Put32(Local + 4, Local + 0x800), memory_.Put32(Local + 8, 1);
    ASSERT_EQ(Call(Service::InstallPpi, {0, Local}), 0u) << index;
  }
  EXPECT_EQ(Call(Service::InstallPpi, {0, Local}), teststatus::OutOfResources);
  // The notify list has its own 256 entries, so registrations still succeed while the PPI database
  // is full.
  for (unsigned index = 0; index < 256; ++index) {
    ASSERT_EQ(Call(Service::NotifyPpi, {0, NotifyList(0x100, 0x1234, 0x80000040)}), 0u) << index;
  }
  EXPECT_EQ(Call(Service::NotifyPpi, {0, NotifyList(0x100, 0x1234, 0x80000040)}), teststatus::OutOfResources);
  // Running out of entries is an ordinary status for the caller, not a fault that ends the run.
  EXPECT_FALSE(foundation_.Halted());
}

// A list is walked to its end however long, as long as it fits in what the
// database has left: one past that is refused whole with
// EFI_OUT_OF_RESOURCES, and a descriptor that cannot be read with
// EFI_INVALID_PARAMETER.
TEST_F(FoundationTest, PpiListsOfAnyLengthThatFitAreInstalledWhole) {
  // Placed beyond the longest list: 257 descriptors of 12 bytes end at offset 0xC0C, below 0xF00,
  // so no list overwrites the GUID.
  constexpr GuestAddress Guid = Local + 0xF00;
  memory_.Put(Guid, Bytes(16, 0x44));
  // Writes the list from Local on. Only the last descriptor carries lastFlags with the end bit,
  // and each has its index as its third word, so a lookup shows which entry it found.
  const auto list = [&](unsigned length, uint32_t flags, uint32_t lastFlags) {
    for (unsigned index = 0; index < length; ++index) {
      memory_.Put32(Local + 12 * index, index + 1 == length ? lastFlags : flags);
      memory_.Put32(Local + 12 * index + 4, Guid), memory_.Put32(Local + 12 * index + 8, index);
    }
    return Local;
  };
  const struct {
    unsigned length;
    uint32_t status;
    unsigned installed;
  } cases[] = {{1, 0, 1}, {65, 0, 65}, {256, 0, 256}, {257, teststatus::OutOfResources, 0}};
  for (const auto &c : cases) {
    // Each length starts with an empty database; otherwise the entries of the case before would
    // use up the room.
    Reset();
    EXPECT_EQ(Call(Service::InstallPpi, {0, list(c.length, 0x10, 0x80000010)}), c.status) << c.length;
    const GuestAddress found = Local + 0xF80;
    // Instances count from 0, so c.installed is the first that must be missing. For 257 that is
    // instance 0: not even the part of the list that would have fitted was kept.
    EXPECT_EQ(Call(Service::LocatePpi, {0, Guid, c.installed, 0, found}), teststatus::NotFound) << c.length;
    if (c.installed != 0) {
      EXPECT_EQ(Call(Service::LocatePpi, {0, Guid, c.installed - 1, 0, found}), 0u) << c.length;
      EXPECT_EQ(memory_.U32(found), c.installed - 1);
    }
    // The same lengths hold for the notify list, now with descriptors of the dispatch type.
    EXPECT_EQ(Call(Service::NotifyPpi, {0, list(c.length, 0x40, 0x80000040)}), c.status) << c.length;
  }
  // No end before the memory does: two descriptors, neither the last, at its end.
  Reset();
  // Two descriptors of 12 bytes fill the last 24 bytes, so a third would begin exactly where the
  // region ends.
  const GuestAddress nearTheEnd = Local + LocalSize - 24;
  for (const GuestAddress at : {nearTheEnd, nearTheEnd + 12}) {
    memory_.Put32(at, 0x10), memory_.Put32(at + 4, Guid), memory_.Put32(at + 8, 0);
  }
  EXPECT_EQ(Call(Service::InstallPpi, {0, nearTheEnd}), teststatus::InvalidParameter);
}

// sim::Boot on this fixture's Foundation, a routine of the fake guest as
// the module's entry point.
class FakeEngine final : public sim::Engine {
 public:
  // The engine keeps a reference to the fixture's Foundation and does not own it, so it must not
  // outlive the fixture.
  FakeEngine(Foundation &platform, GuestAddress entry) : platform_(platform), entry_(entry) {}
  Foundation &Platform() override { return platform_; }
  GuestAddress EntryPoint() const override { return entry_; }
  GuestAddress RoutineAddress(sim::Routine) const override { return 0; }

 private:
  Foundation &platform_;
  GuestAddress entry_;
};

// The HOBs the platform builds before dispatch all fit, or the boot ends
// before anything runs, as a fault naming the HOB that did not fit: no
// PEIM runs on a platform whose volume has no FV HOB.
TEST_F(FoundationTest, BootStopsBeforeDispatchWhenThePlatformsHobsDoNotFit) {
  FakeEngine engine(foundation_, guest_.Add([](auto) { return 0u; }));
  sim::BootOptions options;
  options.ppi = sim::PpiTiming::Never;
  sim::FirmwareVolumeRange volume;
  volume.base = 0xFFE00000;
  volume.length = 0x10000;
  options.volumes = {volume};
  struct Case {
    // Resource HOBs are built before the FV HOB. With 128 bytes and one resource, 56 + 48 + 8 =
    // 112 fits, but another 24 does not, so the FV HOB stops the boot. With 152 and two resources,
    // the second makes 160, so the boot stops before the FV HOB is tried.
    uint32_t hobSpace;
    size_t resources;
    std::string stop;  // the detail of the stop; none when the boot runs
  };
  // The PHIT takes 56 bytes and the end of the list 8 (EFI_HOB_HANDOFF_INFO_TABLE,
  // EFI_HOB_GENERIC_HEADER); an EFI_HOB_FIRMWARE_VOLUME 24, an
  // EFI_HOB_RESOURCE_DESCRIPTOR 48.
  const std::vector<Case> cases = {
      {56 + 24 + 8, 0, ""},
      {56 + 24 + 8 - 8, 0, "no room in the HOB space (80 bytes) for the FV HOB of the volume at 0xffe00000"},
      {56 + 48 + 24 + 8 - 8, 1, "no room in the HOB space (128 bytes) for the FV HOB of the volume at 0xffe00000"},
      {56 + 48 + 8 + 48 - 8, 2, "no room in the HOB space (152 bytes) for resource descriptor HOB 2 of 2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.hobSpace);
    options.hobMemorySize = c.hobSpace;
    sim::MemoryResource resource;
    resource.start = resource.length = 0x01000000;
    options.resources.assign(c.resources, resource);
    // The cases share one guest, so its records are cleared to count only what this boot does.
    guest_.calls.clear();
    guest_.aborted.clear();
    // Holds the entry point's status when the module ran, and nothing when the boot stopped before
    // it.
    const std::optional<uint32_t> entry = sim::Boot(engine, options);
    const auto fvHobs = foundation_.HobsOfType(sim::abi::HobTypeFirmwareVolume);
    if (c.stop.empty()) {
      EXPECT_EQ(entry, 0u);
      EXPECT_EQ(guest_.calls.size(), 1u);
      EXPECT_FALSE(foundation_.Halted());
      ASSERT_EQ(fvHobs.size(), 1u);
      EXPECT_EQ(support::ReadLe(fvHobs[0], 8, 8), 0xFFE00000u);  // BaseAddress
      EXPECT_EQ(support::ReadLe(fvHobs[0], 16, 8), 0x10000u);    // Length
      continue;
    }
    EXPECT_EQ(entry, std::nullopt);
    EXPECT_TRUE(guest_.calls.empty());
    ASSERT_TRUE(foundation_.Stopped());
    EXPECT_EQ(foundation_.Stopped()->kind(), "platform setup failed");
    EXPECT_EQ(foundation_.Stopped()->detail, c.stop);
    EXPECT_EQ(guest_.aborted, std::vector<std::string>{"platform setup failed"});
    EXPECT_TRUE(fvHobs.empty());
  }
}

TEST_F(FoundationTest, AGuestCallThatFaultsHaltsTheBoot) {
  // An empty result stands for a guest routine that faulted instead of returning a status.
  const GuestAddress notify = guest_.Add([](auto) { return std::nullopt; });
  const GuestAddress entry = guest_.Add([&](auto a) { return Call(Service::NotifyPpi, {a[1], NotifyList(0, notify)}); });
  foundation_.Dispatch(entry);
  foundation_.InstallVariablePpi(0);
  // The callback faulted during the installation above, so this reinstallation must not fire it
  // again: the single notification record shows that the halt holds.
  foundation_.ReinstallVariablePpi(0);
  EXPECT_TRUE(foundation_.Halted());
  ASSERT_EQ(foundation_.Notifications().size(), 1u);
  EXPECT_EQ(foundation_.Notifications()[0].status, std::nullopt);
}

}  // namespace
