// The test PEIMs on the emulated platform. Each checks the answers of its
// family of services itself (a failed check returns 0xC0000000 | its line);
// here the platform's state after the run is held to what PI gives.
#include <gtest/gtest.h>

#include "Tests/Common/EngineFixture.h"
#include "SimPlatform/Boot.h"
#include "Support/Guid.h"
#include "Support/LittleEndian.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t Aborted = 0x80000015;

pe::Image Load(const char *path) {
  auto image = pe::Load(path);
  if (!image) ADD_FAILURE() << image.error();
  return image ? *image : pe::Image{};
}

support::Guid GuidOf(const char *text) { return *support::ParseGuid(text); }

// The data word of each GUID-extension HOB named name, in list order.
std::vector<uint32_t> Markers(const sim::Foundation &platform, const char *name) {
  std::vector<uint32_t> values;
  for (const Bytes &hob : platform.HobsOfType(4)) {
    if (support::GuidAt(hob, 8) == GuidOf(name)) values.push_back(*support::ReadLe32(hob, 24));
  }
  return values;
}

struct PeimRun {
  std::unique_ptr<emu::EmulatedEngine> engine;
  std::optional<uint32_t> entry;
};
PeimRun Boot(const char *path) {
  PeimRun run{emutest::EngineFor(Load(path)), std::nullopt};
  if (run.engine) run.entry = sim::Boot(*run.engine, {});
  return run;
}

TEST(TestPeims, MemoryPeimGetsPoolPagesAndPermanentMemoryWithTheirHobs) {
  const PeimRun run = Boot(TEST_MEMORYPEIM);
  ASSERT_TRUE(run.engine);
  EXPECT_EQ(run.entry, 0u) << std::hex << run.entry.value_or(0);
  EXPECT_FALSE(run.engine->LastFault());
  const sim::Foundation &platform = run.engine->Platform();
  const Bytes phit = platform.Hobs().at(0);
  EXPECT_EQ(*support::ReadLe(phit, 24, 8), 0x02000000u);  // EfiMemoryBottom: the memory installed
  EXPECT_EQ(*support::ReadLe32(phit, 12), 0x11u);         // BOOT_ON_S3_RESUME, as the PEIM set it

  const auto resources = platform.HobsOfType(3);
  ASSERT_EQ(resources.size(), 1u);
  EXPECT_EQ(*support::ReadLe(resources[0], 32, 8), 0x02000000u);
  const auto allocations = platform.HobsOfType(2);
  ASSERT_EQ(allocations.size(), 1u);  // the pages freed are EFI_HOB_TYPE_UNUSED now
  EXPECT_EQ(support::GuidAt(allocations[0], 8), GuidOf("4ed4bf27-4092-42e9-807d-527b1d00c9bd"));
  EXPECT_EQ(platform.HobsOfType(0xFFFE).size(), 2u);
  EXPECT_EQ(platform.HobsOfType(7).size(), 1u);
  // The entry point ran again after memory, and its checks there passed.
  EXPECT_EQ(Markers(platform, "7d0f5a3e-2b61-4c8a-9e14-523bc1076f21"), std::vector<uint32_t>{1});
}

TEST(TestPeims, PpiPeimMeetsItsCallbackWithinTheInstallationAndItsDispatchNotificationAfter) {
  const PeimRun run = Boot(TEST_PPIPEIM);
  ASSERT_TRUE(run.engine);
  EXPECT_EQ(run.entry, 0u) << std::hex << run.entry.value_or(0);
  const sim::Foundation &platform = run.engine->Platform();
  ASSERT_EQ(platform.Notifications().size(), 3u);
  for (const auto &notification : platform.Notifications()) EXPECT_EQ(notification.status, 0u);
  // The callback saw interface A, then its replacement; the dispatch notification interface B.
  EXPECT_EQ(Markers(platform, "51a7e2d4-0c93-4b1f-9d66-2f08a3e571cb"), (std::vector<uint32_t>{0xA, 0xA2}));
  EXPECT_EQ(Markers(platform, "e20b6c5f-43a1-4d87-a51c-6bd2903e4f02"), std::vector<uint32_t>{0xB});
}

TEST(TestPeims, StatusCodePeimHearsItsCodesThroughItsPpiAndItsListener) {
  const PeimRun run = Boot(TEST_STATUSCODEPEIM);
  ASSERT_TRUE(run.engine);
  EXPECT_EQ(run.entry, 0u) << std::hex << run.entry.value_or(0);
  const sim::Foundation &platform = run.engine->Platform();
  EXPECT_EQ(Markers(platform, "0a6c3e81-92d4-4e57-b308-7c1f65a2d94e"), (std::vector<uint32_t>{0x03020001, 0x03020002}));
  EXPECT_EQ(Markers(platform, "c4f21b93-6e0a-47d8-815b-3ae70d92c635"), std::vector<uint32_t>{0x03020001});
  ASSERT_EQ(platform.StatusCodes().size(), 2u);  // the platform's own record
  EXPECT_EQ(platform.StatusCodes()[1].value, 0x03020002u);
}

TEST(TestPeims, ResetSystem2EndsTheRunWithTheResetAskedFor) {
  const PeimRun run = Boot(TEST_RESETPEIM);
  ASSERT_TRUE(run.engine);
  EXPECT_FALSE(run.entry);
  ASSERT_TRUE(run.engine->LastFault());
  EXPECT_EQ(run.engine->LastFault()->kind, emu::FaultKind::SystemReset);
  const auto &reset = run.engine->Platform().ResetRequest();
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->type, 1u);  // EfiResetWarm
  EXPECT_EQ(reset->status, Aborted);
  EXPECT_EQ(reset->data, (Bytes{'P', 'E', 'I', 'M'}));
}

TEST(TestPeims, DeviceAccessWithoutADeviceModelIsAFaultNamingTheMember) {
  const PeimRun run = Boot(TEST_DEVICEPEIM);
  ASSERT_TRUE(run.engine);
  EXPECT_FALSE(run.entry);
  ASSERT_TRUE(run.engine->LastFault());
  EXPECT_EQ(run.engine->LastFault()->kind, emu::FaultKind::ServiceFault);
  EXPECT_EQ(run.engine->LastFault()->detail.rfind("CpuIo.IoRead8: ", 0), 0u) << run.engine->LastFault()->detail;
}

}  // namespace
