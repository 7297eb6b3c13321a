// The memory the Foundation reads and writes for the guest: readable where
// the guest may read, writable only in RAM and stack.
#include <gtest/gtest.h>

#include <vector>

#include "Emulator/MemoryMap.h"
#include "Emulator/Traps.h"
#include "Tests/Common/EngineFixture.h"
#include "SimPlatform/Boot.h"
#include "Tests/Common/EfiStatusValues.h"

namespace {

using emutest::EngineFor;
using emutest::ShippedImage;
namespace map = emu::map;

TEST(GuestMemory, AccessFollowsTheGuestsRights) {
  auto engine = EngineFor(ShippedImage());
  ASSERT_TRUE(engine);
  support::GuestMemory &memory = engine->Platform().Memory();
  const struct {
    const char *what;
    uint32_t address;
    uint32_t size;
    bool readable;
    bool writable;
  } cases[] = {
      {"null page", 0, 4, false, false},
      {"flash", engine->LoadBase(), 64, true, false},
      {"trap page", emu::traps::EntryOf(sim::Service::InstallPpi), 1, false, false},
      {"GDT", map::GdtBase, 8, true, false},
      {"guard below the stack", map::StackBase - 4, 4, false, false},
      {"stack", map::StackBase, map::StackSize, true, true},
      {"RAM", map::RamBase, map::RamSize, true, true},
      {"RAM's last word", map::RamBase + map::RamSize - 4, 4, true, true},
      {"across RAM's end", map::RamBase + map::RamSize - 2, 4, false, false},
      {"across the stack's top", map::StackTop - 2, 4, false, false},
  };
  for (const auto &c : cases) {
    std::vector<uint8_t> bytes(c.size, 0xEE);
    EXPECT_EQ(memory.Read(c.address, bytes.data(), c.size), c.readable) << c.what;
    if (!c.readable) {
      EXPECT_EQ(bytes, std::vector<uint8_t>(c.size, 0xEE)) << c.what << ": nothing read";
    }
    EXPECT_EQ(memory.Write(c.address, bytes.data(), c.size), c.writable) << c.what;
  }
}

// A platform's layout: the Foundation's RAM where it puts it, with the HOB
// list 0x4000 bytes in, the default window and, with a size of 0, the
// permanent memory unmapped, and the module boots there; a layout that
// touches another region is refused before anything runs.
TEST(GuestMemory, LayoutPlacesRamAndPermanentMemory) {
  emu::EmulatorOptions options = emutest::BudgetOnly(emu::EmulatorOptions{}.instructionBudget);
  options.memory = {0x00300000, 0x8000, map::MemoryBase, 0};
  auto engine = EngineFor(ShippedImage(), options);
  ASSERT_TRUE(engine);
  sim::Foundation &platform = engine->Platform();
  ASSERT_EQ(sim::Boot(*engine, {}), 0u);
  EXPECT_EQ(platform.HobListStart(), 0x00304000u);
  EXPECT_EQ(platform.HobsOfType(4).size(), 1u);  // the module's GUID HOB
  uint8_t byte = 0;
  EXPECT_TRUE(platform.Memory().Read(0x00307FFF, &byte, 1));
  EXPECT_FALSE(platform.Memory().Read(0x00308000, &byte, 1));
  EXPECT_FALSE(platform.Memory().Read(map::RamBase, &byte, 1));
  EXPECT_FALSE(platform.Memory().Read(map::MemoryBase, &byte, 1));

  options.memory = {0x00080000, 0x10000, map::MemoryBase, map::MemorySize};
  const auto refused = emu::EmulatedEngine::Create(ShippedImage(), options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "emulated platform: temporary RAM 0x00080000 (65536 bytes) overlaps or touches the stack "
                             "and its guard 0x00060000 (131072 bytes)");
}

// A service handed an out-pointer into flash fails and the image stays as it was.
TEST(GuestMemory, OutPointerIntoFlashFailsWithoutChangingTheImage) {
  auto engine = EngineFor(ShippedImage());
  ASSERT_TRUE(engine);
  sim::Foundation &platform = engine->Platform();
  ASSERT_EQ(sim::Boot(*engine, {}), 0u);

  std::vector<uint8_t> before(64), after(64);
  const uint32_t target = engine->LoadBase() + 0x100;
  ASSERT_TRUE(platform.Memory().Read(target, before.data(), 64));
  const uint32_t getHobList[] = {platform.PeiServices(), target};
  EXPECT_EQ(platform.Serve(sim::Service::GetHobList, getHobList), teststatus::InvalidParameter);
  ASSERT_TRUE(platform.Memory().Read(target, after.data(), 64));
  EXPECT_EQ(after, before);

  EXPECT_EQ(sim::Boot(*engine, {}), 0u);  // and the image still runs
  EXPECT_EQ(platform.Hobs().size(), 3u);
}

}  // namespace
