// The engine's seam for a debugger: stops before instructions, the machine
// held meanwhile (registers, memory), kill, faults shown at their
// instruction, and the run's bounds while a debugger holds it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

#include "Emulator/MemoryMap.h"
#include "Tests/Common/EngineFixture.h"
#include "SimPlatform/Boot.h"
#include "Tests/Common/TinyGuests.h"
#include "Tests/Common/TinyImage.h"

namespace {

using emutest::EngineFor;
using emutest::Parsed;
using Resume = emu::Debugger::Resume;

using tiny::FlashEntry;
constexpr size_t Eax = 0, Eip = 8, Cs = 10;

// mov eax, 1; add eax, eax; nop; ret: returns 2.
const std::vector<uint8_t> Doubling = {0xB8, 0x01, 0x00, 0x00, 0x00, 0x01, 0xC0, 0x90, 0xC3};
constexpr uint32_t AtAdd = FlashEntry + 5, AtNop = FlashEntry + 7, AtRet = FlashEntry + 8;

class ScriptedDebugger : public emu::Debugger {
 public:
  std::function<bool(uint32_t)> stopsAt = [](uint32_t) { return true; };
  std::function<Resume(emu::HeldMachine &, uint32_t)> atStop = [](emu::HeldMachine &, uint32_t) {
    return Resume::Run;
  };
  std::function<void(emu::HeldMachine &, const emu::Fault &)> atFault = [](emu::HeldMachine &, const emu::Fault &) {};
  std::vector<uint32_t> stops;
  std::vector<emu::Fault> faults;

  bool StopsAt(uint32_t eip) override { return stopsAt(eip); }
  Resume Stopped(emu::HeldMachine &machine, uint32_t eip) override {
    stops.push_back(eip);
    return atStop(machine, eip);
  }
  void Faulted(emu::HeldMachine &machine, const emu::Fault &fault) override {
    faults.push_back(fault);
    atFault(machine, fault);
  }
};

struct Debugged {
  explicit Debugged(const std::vector<uint8_t> &code, emu::EmulatorOptions options = {})
      : image(Parsed(tiny::Build(code))), engine(EngineFor(image, options)) {
    if (engine) {
      EXPECT_TRUE(engine->AttachDebugger(debugger));
    }
  }
  pe::Image image;
  ScriptedDebugger debugger;
  std::unique_ptr<emu::EmulatedEngine> engine;
};

TEST(Debugger, StopsBeforeEveryInstructionAndTheCountStaysExact) {
  Debugged run(Doubling);
  ASSERT_TRUE(run.engine);
  EXPECT_EQ(sim::Boot(*run.engine, {}), 2u);
  EXPECT_EQ(run.debugger.stops, (std::vector<uint32_t>{FlashEntry, AtAdd, AtNop, AtRet}));
  EXPECT_EQ(run.engine->Instructions(), 4u);
  EXPECT_FALSE(run.engine->AttachDebugger(run.debugger));  // one per engine

  // The shipped image: every instruction it runs stops once, and the
  // count is the one the engine gives without a debugger.
  auto plain = EngineFor(emutest::ShippedImage());
  auto debugged = EngineFor(emutest::ShippedImage());
  ASSERT_TRUE(plain && debugged);
  ScriptedDebugger everywhere;
  ASSERT_TRUE(debugged->AttachDebugger(everywhere));
  ASSERT_EQ(sim::Boot(*plain, {}), 0u);
  ASSERT_EQ(sim::Boot(*debugged, {}), 0u);
  EXPECT_EQ(debugged->Instructions(), plain->Instructions());
  EXPECT_EQ(everywhere.stops.size(), plain->Instructions());
  EXPECT_EQ(everywhere.stops.front(), debugged->EntryPoint());
}

TEST(Debugger, HeldMachineChangesWhatTheGuestComputes) {
  Debugged run(Doubling);
  ASSERT_TRUE(run.engine);
  run.debugger.stopsAt = [](uint32_t eip) { return eip == AtRet; };
  run.debugger.atStop = [](emu::HeldMachine &machine, uint32_t) {
    EXPECT_EQ(machine.Registers().eax, 2u);
    EXPECT_EQ(machine.Registers().eip, AtRet);
    EXPECT_TRUE(machine.SetRegister(Eax, 42));
    EXPECT_FALSE(machine.SetRegister(Cs, 0x10));  // a segment register keeps the platform's descriptor
    return Resume::Run;
  };
  EXPECT_EQ(sim::Boot(*run.engine, {}), 42u);

  // EIP moved past add and nop: they do not run, nor count.
  run.debugger.stopsAt = [](uint32_t eip) { return eip == AtAdd; };
  run.debugger.atStop = [](emu::HeldMachine &machine, uint32_t) {
    EXPECT_TRUE(machine.SetRegister(Eip, AtRet));
    return Resume::Run;
  };
  EXPECT_EQ(sim::Boot(*run.engine, {}), 1u);
  EXPECT_EQ(run.engine->Instructions(), 2u);

  // Memory: the stack and RAM change, flash does not; a read stops where
  // its region does.
  run.debugger.stopsAt = [](uint32_t eip) { return eip == FlashEntry; };
  run.debugger.atStop = [](emu::HeldMachine &machine, uint32_t) {
    const uint32_t esp = machine.Registers().esp;
    const uint8_t word[] = {0x78, 0x56, 0x34, 0x12};
    EXPECT_TRUE(machine.WriteMemory(esp - 4, word));
    uint8_t back[4] = {};
    EXPECT_EQ(machine.ReadMemory(esp - 4, back), 4u);
    EXPECT_EQ(back[3], 0x12);
    EXPECT_FALSE(machine.WriteMemory(FlashEntry, word));
    EXPECT_EQ(machine.ReadMemory(FlashEntry, back), 4u);
    EXPECT_EQ(back[0], 0xB8);  // the code as it is
    uint8_t across[16];
    EXPECT_EQ(machine.ReadMemory(emu::map::StackTop - 4, across), 4u);
    EXPECT_EQ(machine.ReadMemory(emu::map::StackTop, across), 0u);
    return Resume::Run;
  };
  EXPECT_EQ(sim::Boot(*run.engine, {}), 2u);
}

TEST(Debugger, KillEndsTheCallWithItsOwnFault) {
  Debugged run(Doubling);
  ASSERT_TRUE(run.engine);
  run.debugger.stopsAt = [](uint32_t eip) { return eip == AtAdd; };
  run.debugger.atStop = [](emu::HeldMachine &, uint32_t) { return Resume::Kill; };
  EXPECT_EQ(sim::Boot(*run.engine, {}), std::nullopt);
  const auto fault = run.engine->LastFault();
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->Describe(), "stopped by the debugger (eip 0xfff01005)");
  EXPECT_EQ(run.engine->Instructions(), 1u);  // mov ran, add did not
  EXPECT_TRUE(run.engine->Platform().Halted());
  EXPECT_TRUE(run.debugger.faults.empty());  // the debugger knows why
}

TEST(Debugger, SeesAFaultHeldAtItsInstruction) {
  // xor eax, eax; mov [eax], eax
  Debugged run({0x31, 0xC0, 0x89, 0x00});
  ASSERT_TRUE(run.engine);
  run.debugger.stopsAt = [](uint32_t) { return false; };
  run.debugger.atFault = [](emu::HeldMachine &machine, const emu::Fault &fault) {
    EXPECT_EQ(fault.kind, emu::FaultKind::UnmappedWrite);
    EXPECT_EQ(machine.Registers().eip, FlashEntry + 2);
    uint8_t code[2] = {};
    EXPECT_EQ(machine.ReadMemory(FlashEntry + 2, code), 2u);
    EXPECT_EQ(code[0], 0x89);
    // The run is over: nothing changes any more.
    EXPECT_FALSE(machine.SetRegister(Eax, 1));
    const uint8_t byte[] = {1};
    EXPECT_FALSE(machine.WriteMemory(machine.Registers().esp, byte));
  };
  EXPECT_EQ(sim::Boot(*run.engine, {}), std::nullopt);
  ASSERT_EQ(run.debugger.faults.size(), 1u);
  EXPECT_EQ(run.debugger.faults[0].eip, FlashEntry + 2);
}

// Time at a stop is the person's, not the run's; instructions are the run's
// whatever the debugger does.
TEST(Debugger, HeldTimeIsOffTheClockButTheBudgetHolds) {
  std::chrono::steady_clock::time_point now{};
  Debugged slow({0x31, 0xC0, 0xC3}, {.timeLimit = std::chrono::seconds(5), .clock = [&] { return now; }});  // xor eax, eax; ret
  ASSERT_TRUE(slow.engine);
  slow.debugger.atStop = [&](emu::HeldMachine &, uint32_t) {
    now += std::chrono::seconds(6);  // a person at the prompt
    return Resume::Run;
  };
  slow.debugger.stopsAt = [&](uint32_t) { return slow.debugger.stops.empty(); };
  EXPECT_EQ(sim::Boot(*slow.engine, {}), 0u);
  // The run's next call finds its clock as if the stop had taken no time.
  EXPECT_EQ(slow.engine->Platform().CallGuest(FlashEntry, {}), 0u);
  EXPECT_FALSE(slow.engine->LastFault()) << slow.engine->LastFault()->Describe();

  Debugged loop({0xEB, 0xFE}, emutest::BudgetOnly(1000));  // jmp $
  ASSERT_TRUE(loop.engine);
  loop.debugger.stopsAt = [](uint32_t) { return false; };
  EXPECT_EQ(sim::Boot(*loop.engine, {}), std::nullopt);
  EXPECT_EQ(loop.engine->LastFault()->Describe(), "instruction budget exhausted (eip 0xfff01000): after 1000 instructions");
  ASSERT_EQ(loop.debugger.faults.size(), 1u);
}

}  // namespace
