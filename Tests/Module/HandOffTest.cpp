// The entry point, the notification and the debug-level HOB.
#include "Tests/Module/ModuleFixture.h"
#include "Tests/Common/EfiStatusValues.h"

namespace moduletest {
namespace {

using sim::PpiTiming;
using sim::Service;

using namespace teststatus;

struct VariableCase {
  const char *name;
  std::optional<Bytes> efiDebug;
  // The status that the notification callback returns, not that of the entry point, which is 0 in
  // all these cases.
  uint32_t status;
  std::optional<Bytes> hobData;  // the HOB's 8 data bytes, or no HOB
};

class HandOffTest : public ModuleTest {};
class HandOffVariableTest : public ModuleTest, public ::testing::WithParamInterface<VariableCase> {};

TEST_P(HandOffVariableTest, HandsOnWhatTheVariableHolds) {
  const VariableCase &c = GetParam();
  sim::BootOptions options;
  options.efiDebug = {c.efiDebug};
  ASSERT_EQ(Boot(options), 0u);
  // This has to be an ASSERT, since the next line indexes the first notification.
  ASSERT_EQ(Platform().Notifications().size(), 1u);
  EXPECT_EQ(Platform().Notifications()[0].status, c.status);
  if (c.hobData) {
    // Comparing the whole list checks the header and GUID along with the data, and also that
    // exactly one HOB was built.
    EXPECT_EQ(GuidHobs(), std::vector<Bytes>{DebugLevelHob(*c.hobData)});
  } else {
    EXPECT_TRUE(GuidHobs().empty());
  }
  // A missing or oversized variable shows only in the callback's status; no assertion or message
  // goes with it.
  EXPECT_TRUE(Codes().empty());
}

// An empty variable is not a missing one: the first yields a HOB with 8 zero bytes, the second
// none. Up to 8 bytes are accepted and padded with zeros at the end, while 9 bytes are refused
// whole instead of being cut to 8.
INSTANTIATE_TEST_SUITE_P(
    Cases, HandOffVariableTest,
    ::testing::Values(
        VariableCase{"EightBytes", Bytes{1, 2, 3, 4, 5, 6, 7, 8}, 0, Bytes{1, 2, 3, 4, 5, 6, 7, 8}},
        VariableCase{"ShortIsZeroFilled", Bytes{0xAA, 0xBB, 0xCC}, 0, Bytes{0xAA, 0xBB, 0xCC, 0, 0, 0, 0, 0}},
        VariableCase{"Empty", Bytes{}, 0, Bytes(8, 0)},
        VariableCase{"Missing", std::nullopt, NotFound, std::nullopt},
        VariableCase{"NineBytes", Bytes(9, 0x11), BufferTooSmall, std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(HandOffTest, EntryOnlyRegistersTheNotification) {
  sim::BootOptions options;
  // Without the PPI nothing can fire the callback, so whatever is seen here would have to come
  // from the entry point itself.
  options.ppi = PpiTiming::Never;
  EXPECT_EQ(Boot(options), 0u);
  EXPECT_TRUE(Platform().Notifications().empty());
  EXPECT_TRUE(GuidHobs().empty());
  EXPECT_TRUE(Codes().empty());
}

TEST_F(HandOffTest, RegistersOneCallbackThatEndsTheList) {
  EXPECT_EQ(Boot(), 0u);
  ASSERT_EQ(Platform().Notifications().size(), 1u);
  uint32_t flags = 0;
  // The descriptor is known by its address in the platform's memory, so its flags, the first 4
  // bytes, are read through the platform. A failed read would leave flags at 0, hence the ASSERT.
  ASSERT_TRUE(Platform().Memory().Read(Platform().Notifications()[0].descriptor, &flags, 4));
  // EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, nothing else.
  EXPECT_EQ(flags, 0x80000020u);
}

TEST_F(HandOffTest, PpiInstalledBeforeDispatchFiresOnce) {
  sim::BootOptions options;
  // The PPI is already there when the entry point registers, so the registration itself has to
  // lead to the callback, and to a single HOB.
  options.ppi = PpiTiming::Before;
  EXPECT_EQ(Boot(options), 0u);
  ASSERT_EQ(Platform().Notifications().size(), 1u);
  EXPECT_EQ(GuidHobs().size(), 1u);
}

TEST_F(HandOffTest, EachFiringBuildsOneMoreHobFromTheVariableAtThatMoment) {
  sim::BootOptions options;
  options.efiDebug = {Bytes{1, 0, 0, 0, 0, 0, 0, 0}};
  Boot(options);
  // The variable is unchanged here, and the firing still adds a second, identical HOB: earlier
  // ones are neither replaced nor reused.
  Platform().ReinstallVariablePpi(0);
  // Setting the variable does not fire the callback by itself. Boot and the two reinstalls make
  // the three notifications counted below. The last byte changes too, so the whole 8 bytes must be
  // read anew.
  Platform().SetVariable(0, {u"EFIDebug", sim::DebugLevelVariableGuid, 7, Bytes{2, 0, 0, 0, 0, 0, 0, 9}});
  Platform().ReinstallVariablePpi(0);
  EXPECT_EQ(GuidHobs(), (std::vector<Bytes>{DebugLevelHob({1, 0, 0, 0, 0, 0, 0, 0}),
                                            DebugLevelHob({1, 0, 0, 0, 0, 0, 0, 0}),
                                            DebugLevelHob({2, 0, 0, 0, 0, 0, 0, 9})}));
  EXPECT_EQ(Platform().Notifications().size(), 3u);
}

TEST_F(HandOffTest, ReadsThroughInstanceZeroWhateverPpiTheNotificationNames) {
  sim::BootOptions options;
  // Each entry sets up one instance of the variable PPI with its own variable store, and the
  // callback is fired once for each.
  options.efiDebug = {Bytes{0x10, 0, 0, 0, 0, 0, 0, 0}, Bytes{0x20, 0, 0, 0, 0, 0, 0, 0}};
  Boot(options);
  const auto &notifications = Platform().Notifications();
  ASSERT_EQ(notifications.size(), 2u);
  EXPECT_EQ(notifications[1].ppi, Platform().VariablePpi(1));
  // Both HOBs hold 0x10 from instance 0. Had the callback used the PPI it was handed, the second
  // would hold 0x20.
  EXPECT_EQ(GuidHobs(), std::vector<Bytes>(2, DebugLevelHob({0x10, 0, 0, 0, 0, 0, 0, 0})));
}

TEST_F(HandOffTest, MissingInInstanceZeroGivesNoHobEvenWhenInstanceOneHasIt) {
  sim::BootOptions options;
  options.efiDebug = {std::nullopt, Bytes{0x20, 0, 0, 0, 0, 0, 0, 0}};
  Boot(options);
  // There is no fallback to the instance that has the variable: the callback for instance 1 fails
  // in the same way as the one for instance 0.
  for (const auto &notification : Platform().Notifications()) EXPECT_EQ(notification.status, NotFound);
  EXPECT_TRUE(GuidHobs().empty());
}

// One service made to return a chosen status, and what must come of it at each stage: the entry
// point, the callback, the HOB list and the assertions.
struct FaultCase {
  const char *name;
  Service service;
  uint32_t injected;
  std::optional<uint32_t> entryStatus;
  std::optional<uint32_t> notifyStatus;  // no notification when empty
  size_t hobs;
  std::vector<Assertion> assertions;
};

class HandOffFaultTest : public ModuleTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(HandOffFaultTest, ServiceFaults) {
  const FaultCase &c = GetParam();
  sim::BootOptions options;
  // The status is in place before the module starts, so it can strike in the entry point as well
  // as in the callback.
  options.inject = {{c.service, c.injected}};
  EXPECT_EQ(Boot(options), c.entryStatus);
  if (c.notifyStatus) {
    ASSERT_EQ(Platform().Notifications().size(), 1u);
    EXPECT_EQ(Platform().Notifications()[0].status, c.notifyStatus);
  } else {
    EXPECT_TRUE(Platform().Notifications().empty());
  }
  EXPECT_EQ(GuidHobs().size(), c.hobs);
  EXPECT_EQ(Assertions(), c.assertions);
}

// Shared by the injected CreateHob error and the full HOB memory below, since both end in the same
// check in HobLib.
const Assertion HobNotCreated{"MdePkg/Library/PeiHobLib/HobLib", 250, "Hob != ((void *) 0)"};

// Errors stop the work, warnings do not. A GetVariable warning still builds the HOB and becomes
// the callback's status, while a LocatePpi warning is lost and the callback returns 0. A NotifyPpi
// warning is returned by the entry point, yet the registration stands and the callback runs. A
// CreateHob error leaves the status at 0 and shows only as an assertion.
INSTANTIATE_TEST_SUITE_P(
    Cases, HandOffFaultTest,
    ::testing::Values(
        FaultCase{"NotifyPpiError", Service::NotifyPpi, DeviceError, DeviceError, std::nullopt, 0, {}},
        FaultCase{"NotifyPpiWarning", Service::NotifyPpi, WarnStaleData, WarnStaleData, 0u, 1, {}},
        FaultCase{"LocatePpiError", Service::LocatePpi, NotFound, 0u, NotFound, 0, {}},
        FaultCase{"LocatePpiWarning", Service::LocatePpi, WarnStaleData, 0u, 0u, 1, {}},
        FaultCase{"GetVariableError", Service::GetVariable, DeviceError, 0u, DeviceError, 0, {}},
        FaultCase{"GetVariableWarning", Service::GetVariable, WarnStaleData, 0u, WarnStaleData, 1, {}},
        FaultCase{"CreateHobError", Service::CreateHob, OutOfResources, 0u, 0u, 0, {HobNotCreated}},
        FaultCase{"CreateHobWarning", Service::CreateHob, WarnStaleData, 0u, 0u, 1, {}},
        FaultCase{"ReportStatusCodeErrorIsIgnored", Service::ReportStatusCode, DeviceError, 0u, 0u, 1, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(HandOffTest, FullHobMemoryIsReportedAndTheCallbackStillSucceeds) {
  sim::BootOptions options;
  // The sum is 96 bytes, full after the first HOB. A second one would need 128, so the second
  // firing must fail to get its memory.
  options.hobMemorySize = 56 + 32 + 8;  // PHIT, one DebugLevelHob, end of list
  options.fire = 2;
  Boot(options);
  ASSERT_EQ(Platform().Notifications().size(), 2u);
  // The status stays 0 although no HOB was built, so the assertion is the only sign of the loss.
  EXPECT_EQ(Platform().Notifications()[1].status, 0u);
  EXPECT_EQ(GuidHobs().size(), 1u);
  EXPECT_EQ(Assertions(), std::vector<Assertion>{HobNotCreated});
}

TEST_F(HandOffTest, EmptyServicesSlotFailsTheCallbackWithoutAnyEffect) {
  sim::BootOptions options;
  // The entry point gets the services pointer as an argument, but the callback looks it up in the
  // slot. Only the callback can therefore fail, and it has to do so before it uses any service.
  options.servicesPointer = false;
  EXPECT_EQ(Boot(options), 0u);  // the Foundation hands the entry point its pointer
  ASSERT_EQ(Platform().Notifications().size(), 1u);
  EXPECT_EQ(Platform().Notifications()[0].status, NotReady);
  EXPECT_TRUE(GuidHobs().empty());
  EXPECT_TRUE(Codes().empty());
}

}  // namespace
}  // namespace moduletest
