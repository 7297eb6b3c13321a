// Runs that cannot return: each ends with the exact fault named, the
// platform halts, and the same engine runs again afterwards.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "Emulator/MemoryMap.h"
#include "Emulator/Traps.h"
#include "Tests/Common/EngineFixture.h"
#include "SimPlatform/Boot.h"
#include "Support/HexText.h"
#include "Support/LittleEndian.h"
#include "SimPlatform/LibraryCall.h"
#include "Tests/Common/TinyGuests.h"
#include "Tests/Common/TinyImage.h"

namespace {

using emutest::BudgetOnly;
using emutest::EngineFor;
using emutest::Parsed;
using emutest::ShippedImage;

using tiny::FlashEntry;
const uint32_t InstallPpiTrap = emu::traps::EntryOf(sim::Service::InstallPpi);

// Loads the first service entry: PeiServices is the entry point's second
// argument, and the table's first service pointer is 24 bytes in.
#define LOAD_INSTALL_PPI_ENTRY 0x8B, 0x44, 0x24, 0x08, /* mov eax, [esp+8] */ \
                               0x8B, 0x00,             /* mov eax, [eax]   */ \
                               0x8B, 0x40, 0x18        /* mov eax, [eax+24] */

std::vector<uint8_t> JumpTo(uint32_t target) {  // mov eax, target; jmp eax
  return {0xB8, uint8_t(target), uint8_t(target >> 8), uint8_t(target >> 16), uint8_t(target >> 24), 0xFF, 0xE0};
}

using Kind = emu::FaultKind;

struct FaultCase {
  const char *name;
  std::vector<uint8_t> code;
  Kind kind;
  uint32_t address;
  uint32_t eip;
};

const std::vector<FaultCase> Cases = {
    {"WritesItsOwnFlash",
     {0xE8, 0, 0, 0, 0, /* call next */ 0x58, /* pop eax */ 0x89, 0x08 /* mov [eax], ecx */},
     Kind::WriteToFlash, FlashEntry + 5, FlashEntry + 6},
    {"JumpsIntoRam", JumpTo(emu::map::RamBase + 0x2000), Kind::FetchFromNonExecutableMemory,
     emu::map::RamBase + 0x2000, FlashEntry + 5},
    {"ReturnsToNull", {0x6A, 0x00, /* push 0 */ 0xC3 /* ret */}, Kind::UnmappedFetch, 0, FlashEntry + 2},
    {"ReadsUnmappedMemory", {0xA1, 0x00, 0x00, 0x50, 0x00 /* mov eax, [0x500000] */}, Kind::UnmappedRead, 0x00500000,
     FlashEntry},
    {"WritesThroughNull", {0x31, 0xC0, /* xor eax, eax */ 0x89, 0x00 /* mov [eax], eax */}, Kind::UnmappedWrite, 0,
     FlashEntry + 2},
    {"ReadsATrapEntry", {LOAD_INSTALL_PPI_ENTRY, 0x8B, 0x00 /* mov eax, [eax] */}, Kind::ReadOfExecuteOnlyMemory,
     InstallPpiTrap, FlashEntry + 9},
    {"JumpsBetweenTrapEntries", {LOAD_INSTALL_PPI_ENTRY, 0x40, /* inc eax */ 0xFF, 0xE0 /* jmp eax */},
     Kind::BadTrapEntry, InstallPpiTrap + 1, InstallPpiTrap + 1},
    {"JumpsToTheRunExit", JumpTo(emu::traps::RunExit), Kind::BadTrapEntry, emu::traps::RunExit, FlashEntry + 5},
    // stdcall's return, not cdecl's: ESP at the return trap is 8 past where the call's return leaves it.
    {"ReturnsPoppingItsArguments", {0xC2, 0x08, 0x00 /* ret 8 */}, Kind::BadTrapEntry, emu::traps::ReturnTrap,
     emu::traps::ReturnTrap},
    {"RecursesIntoTheGuard", {0xE8, 0xFB, 0xFF, 0xFF, 0xFF /* self: call self */}, Kind::StackOverflow,
     emu::map::StackBase - 4, FlashEntry},
    {"LoopsForever", {0xEB, 0xFE /* jmp $ */}, Kind::InstructionBudgetExhausted, 0, FlashEntry},
    {"Int3", {0xCC}, Kind::Breakpoint, 3, FlashEntry},
    {"Ud2", {0x0F, 0x0B}, Kind::InvalidOpcode, 6, FlashEntry},
    {"DividesByZero", {0x31, 0xC9, /* xor ecx, ecx */ 0xF7, 0xF1 /* div ecx */}, Kind::DivideError, 0, FlashEntry + 2},
    {"Halts", {0xF4}, Kind::Halt, FlashEntry, FlashEntry},
    // A prefix changes nothing about hlt: still the guest halting, at the prefix.
    {"HaltsWithASegmentPrefix", {0x90, /* nop */ 0x65, 0xF4 /* gs hlt */}, Kind::Halt, FlashEntry + 1, FlashEntry + 1},
    {"HaltsWithSeveralPrefixes", {0x66, 0x2E, 0xF3, 0xF4 /* data16 cs rep hlt */}, Kind::Halt, FlashEntry, FlashEntry},
    // Far CALL and JMP through a register: #UD on a CPU; Unicorn cannot translate them.
    {"FarJumpThroughARegister", {0xFF, 0xE8 /* ljmp eax */}, Kind::InvalidOpcode, 6, FlashEntry},
    {"FarCallThroughARegisterWithAPrefix", {0x90, /* nop */ 0x66, 0xFF, 0xDB /* lcall bx */}, Kind::InvalidOpcode, 6,
     FlashEntry + 1},
};

class TinyImageFault : public testing::TestWithParam<FaultCase> {};

TEST_P(TinyImageFault, EndsTheBootWithThatFault) {
  const FaultCase &c = GetParam();
  const pe::Image image = Parsed(tiny::Build(c.code));
  // Large enough for the recursion to reach the guard, small enough to be quick.
  auto engine = EngineFor(image, BudgetOnly(100'000));
  ASSERT_TRUE(engine);
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(sim::Boot(*engine, {}), std::nullopt) << "run " << run;
    const auto fault = engine->LastFault();
    ASSERT_TRUE(fault) << "run " << run;
    EXPECT_EQ(fault->kind, c.kind);
    EXPECT_EQ(fault->address, c.address) << fault->Describe();
    EXPECT_EQ(fault->eip, c.eip) << fault->Describe();
    ASSERT_TRUE(fault->registers);
    EXPECT_EQ(fault->registers->eip, c.eip);
    EXPECT_TRUE(engine->Platform().Halted());
    EXPECT_TRUE(engine->Platform().Notifications().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, TinyImageFault, testing::ValuesIn(Cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The instructions of a block before one that cannot be translated run, as
// on a CPU, and the count ends at the one that faulted.
TEST(Faults, CodeBeforeAnUntranslatableInstructionRuns) {
  // xor eax, eax; inc eax; lcall eax
  const pe::Image image = Parsed(tiny::Build({0x31, 0xC0, 0x40, 0xFF, 0xD8}));
  auto engine = EngineFor(image);
  ASSERT_TRUE(engine);
  EXPECT_EQ(sim::Boot(*engine, {}), std::nullopt);
  const auto fault = engine->LastFault();
  ASSERT_TRUE(fault && fault->registers);
  EXPECT_EQ(fault->Describe(), "invalid opcode (vector 6) (eip 0xfff01003): " + fault->detail);
  EXPECT_EQ(fault->registers->eax, 1u);
  EXPECT_EQ(engine->Instructions(), 3u);
}

// Only an abort that Unicorn raises inside a run is caught: a SIGABRT sent
// from outside while the guest runs ends the process as it would anywhere.
TEST(FaultsDeathTest, AnAbortSentFromOutsideIsNotCaught) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto runAndSignal = [] {
    // 200 cpuid and a jump back: a slow block, and a run nearly all inside
    // Unicorn, out of our hooks.
    std::vector<uint8_t> code;
    for (int count = 0; count < 200; ++count) code.insert(code.end(), {0x0F, 0xA2});
    code.insert(code.end(), {0xE9, 0, 0, 0, 0});
    support::PutLe32(&code[code.size() - 4], uint32_t(-int32_t(code.size())));
    const pe::Image image = Parsed(tiny::Build(code));
    auto engine = EngineFor(image, BudgetOnly(1'000'000'000));
    struct Started : emu::RunObserver {
      std::atomic<bool> running = false;
      void OnBlock(uint32_t, uint32_t) override { running = true; }
    } started;
    engine->AddObserver(started);
    std::thread sender([&] {
      // Blocked here, so that the signal goes to the thread that runs the guest.
      sigset_t abort;
      sigemptyset(&abort);
      sigaddset(&abort, SIGABRT);
      pthread_sigmask(SIG_BLOCK, &abort, nullptr);
      while (!started.running) std::this_thread::yield();
      kill(getpid(), SIGABRT);
    });
    sim::Boot(*engine, {});
    sender.join();
    std::exit(0);  // the abort was taken for Unicorn's
  };
  EXPECT_EXIT(runAndSignal(), testing::KilledBySignal(SIGABRT), "");
}

TEST(Faults, BudgetCountsExactly) {
  const pe::Image image = Parsed(tiny::Build({0xEB, 0xFE}));
  auto engine = EngineFor(image, BudgetOnly(1234));
  ASSERT_TRUE(engine);
  EXPECT_EQ(sim::Boot(*engine, {}), std::nullopt);
  EXPECT_EQ(engine->Instructions(), 1234u);
  EXPECT_EQ(engine->LastFault()->Describe(),
            "instruction budget exhausted (eip 0xfff01000): after 1234 instructions");
}

// A fault inside a block counts the instructions up to the one that faulted,
// not the rest of the block.
TEST(Faults, CountEndsAtTheFaultingInstruction) {
  // xor eax, eax; mov [eax], eax; nop; nop; ret
  const pe::Image image = Parsed(tiny::Build({0x31, 0xC0, 0x89, 0x00, 0x90, 0x90, 0xC3}));
  auto engine = EngineFor(image);
  ASSERT_TRUE(engine);
  EXPECT_EQ(sim::Boot(*engine, {}), std::nullopt);
  EXPECT_EQ(engine->Instructions(), 2u);
  EXPECT_EQ(engine->LastFault()->Describe(), "unmapped write at 0x00000000 (eip 0xfff01002)");
}

// One budget and one clock cover a whole run, every call of it together.
TEST(Faults, RunBudgetSpansEveryCall) {
  const pe::Image image = Parsed(tiny::Build({0x31, 0xC0, 0xC3}));  // xor eax, eax; ret
  auto engine = EngineFor(image, BudgetOnly(5));
  ASSERT_TRUE(engine);
  sim::BootOptions options;
  options.ppi = sim::PpiTiming::Never;
  EXPECT_EQ(sim::Boot(*engine, options), 0u);
  EXPECT_EQ(engine->Platform().CallGuest(engine->EntryPoint(), {}), 0u);
  EXPECT_EQ(engine->Platform().CallGuest(engine->EntryPoint(), {}), std::nullopt);
  EXPECT_EQ(engine->LastFault()->Describe(), "instruction budget exhausted (eip 0xfff01002): after 5 instructions");  // at the third ret
  // The next boot has a fresh budget.
  EXPECT_EQ(sim::Boot(*engine, options), 0u);
}

TEST(Faults, RunClockSpansEveryCall) {
  const pe::Image image = Parsed(tiny::Build({0x31, 0xC0, 0xC3}));  // xor eax, eax; ret
  std::chrono::steady_clock::time_point now{};
  auto engine = EngineFor(image, {.timeLimit = std::chrono::seconds(5), .clock = [&] { return now; }});
  ASSERT_TRUE(engine);
  sim::BootOptions options;
  options.ppi = sim::PpiTiming::Never;
  EXPECT_EQ(sim::Boot(*engine, options), 0u);
  now += std::chrono::seconds(4);
  EXPECT_EQ(engine->Platform().CallGuest(engine->EntryPoint(), {}), 0u);
  now += std::chrono::seconds(1);
  EXPECT_EQ(engine->Platform().CallGuest(engine->EntryPoint(), {}), std::nullopt);
  // The clock ran out between calls: no instruction of this one ran.
  EXPECT_EQ(engine->LastFault()->Describe(), "run time limit exceeded: limit 5000 ms");
  EXPECT_FALSE(engine->LastFault()->registers);
  // The next boot has a fresh clock.
  EXPECT_EQ(sim::Boot(*engine, options), 0u);
}

TEST(Faults, WallClockLimitEndsARun) {
  const pe::Image image = Parsed(tiny::Build({0xEB, 0xFE}));
  auto engine = EngineFor(image, {.instructionBudget = UINT64_MAX, .timeLimit = std::chrono::milliseconds(20)});
  ASSERT_TRUE(engine);
  EXPECT_EQ(sim::Boot(*engine, {}), std::nullopt);
  EXPECT_EQ(engine->LastFault()->Describe(), "run time limit exceeded (eip 0xfff01000): limit 20 ms");
}

// A guest that leaves flash for good, returning into the trap page for
// ever, still ends at its budget and at its clock: each entry's `ret`
// counts against both.
TEST(Faults, InstructionsOnTheTrapPageCountAgainstBudgetAndClock) {
  const uint32_t setBootMode = emu::traps::EntryOf(sim::Service::SetBootMode);  // 0x2000 + 5 * 16
  const pe::Image image = Parsed(tiny::Build(tiny::RetChainOnTheTrapPage(setBootMode).Build()));
  auto budgeted = EngineFor(image, BudgetOnly(100'000));
  ASSERT_TRUE(budgeted);
  EXPECT_EQ(sim::Boot(*budgeted, {}), std::nullopt);
  EXPECT_EQ(budgeted->LastFault()->Describe(),
            "instruction budget exhausted (eip 0x00002050): after 100000 instructions");
  EXPECT_EQ(budgeted->Counted(), 100'000u);
  // The image's own are the set-up (its rep stosd over the stack); the
  // rest ran on the trap page, which is the platform's.
  EXPECT_LT(budgeted->Instructions(), 20'000u);

  // A clock that moves a millisecond each time it is read.
  std::chrono::steady_clock::time_point now{};
  auto timed = EngineFor(image, {.instructionBudget = UINT64_MAX,
                                 .timeLimit = std::chrono::milliseconds(20),
                                 .clock = [&] { return now += std::chrono::milliseconds(1); }});
  ASSERT_TRUE(timed);
  EXPECT_EQ(sim::Boot(*timed, {}), std::nullopt);
  EXPECT_EQ(timed->LastFault()->Describe(), "run time limit exceeded (eip 0x00002050): limit 20 ms");
}

// A stop the platform makes inside a service the guest called names the
// service, and as its eip the guest's call site: the return address the
// call pushed, not the service's entry on the platform's trap page, which
// the registers still show.
TEST(Faults, AStopInsideAServiceNamesTheServiceAndItsCallSite) {
  struct Case {
    const char *name;
    tiny::Code code;  // "called" follows the call
    Kind kind;
    sim::Service service;
    std::string detail;
    std::string at = "";  // what the fault names, when its kind names an address
    bool callSiteKnown = true;
  };
  tiny::Code copy;
  copy.Bytes({0x8B, 0x44, 0x24, 0x08})                          // mov eax, [esp+8]: PeiServices
      .Bytes({0x6A, 0x10})                                      // push Length 16
      .Bytes({0x68}).U32(0xE0000000)                            // push Source: nothing there
      .Bytes({0x68}).U32(emu::map::StackBase)                   // push Destination
      .Bytes({0x8B, 0x00, 0xFF, 0x50, 0x50})                    // mov eax, [eax]; call [eax+80]: CopyMem
      .Label("called")
      .Bytes({0xC3});
  tiny::Code report;
  report.Bytes({0x8B, 0x5C, 0x24, 0x08})                        // mov ebx, [esp+8]: PeiServices
      .Label("loop")
      .Bytes({0x6A, 0x00, 0x6A, 0x00, 0x6A, 0x00})              // push Data, CallerId, Instance
      .Bytes({0x68}).U32(0x03050000)                            // push Value
      .Bytes({0x6A, 0x03})                                      // push Type: EFI_DEBUG_CODE
      .Bytes({0x53, 0x8B, 0x03, 0xFF, 0x50, 0x58})              // push ebx; mov eax, [ebx]; call [eax+88]
      .Label("called")
      .Bytes({0x83, 0xC4, 0x18, 0xEB, 0xE8});                   // add esp, 24; jmp loop
  tiny::Code nested = tiny::PeimNotifiedOfItsOwnPpi({0x80000020}, [](tiny::Code &code) {
    code.Bytes({0x8B, 0x44, 0x24, 0x04})                        // mov eax, [esp+4]: PeiServices
        .Bytes({0x68}).AddressOf("ppi")
        .Bytes({0x68}).AddressOf("ppi")
        .Bytes({0x50, 0x8B, 0x00, 0xFF, 0x50, 0x1C})            // call [eax+28]: ReInstallPpi
        .Label("called")
        .Bytes({0x83, 0xC4, 0x0C, 0x31, 0xC0, 0xC3});
  });
  // CopyMem entered with ESP at the stack's top: its return address, then
  // argument words past the stack, which nothing maps; the return address
  // pushed by hand, or none.
  const auto unreadable = [](bool returnAddress) {
    tiny::Code code;
    code.Bytes({0x8B, 0x44, 0x24, 0x08})                        // mov eax, [esp+8]: PeiServices
        .Bytes({0x8B, 0x00, 0x8B, 0x48, 0x50})                  // mov eax, [eax]; mov ecx, [eax+80]: CopyMem
        .Bytes({0xBC}).U32(emu::map::StackTop);                 // mov esp, StackTop
    if (returnAddress) code.Bytes({0x68}).AddressOf("called");  // push the call site
    code.Bytes({0xFF, 0xE1});                                   // jmp ecx
    if (returnAddress) code.Label("called");
    return code.Bytes({0xC3});
  };
  const Case cases[] = {
      {"a service it cannot serve", copy, Kind::ServiceFault, sim::Service::CopyMem,
       "CopyMem: Source 0xe0000000 (16 bytes) cannot be read"},
      {"arguments that cannot be read", unreadable(true), Kind::UnreadableServiceArguments, sim::Service::CopyMem,
       "its 3 argument words", " at " + support::Hex32(emu::map::StackTop - 4)},
      {"arguments and a call site that cannot be read", unreadable(false), Kind::UnreadableServiceArguments,
       sim::Service::CopyMem, "its return address and 3 argument words", " at " + support::Hex32(emu::map::StackTop), false},
      {"a limit a service reached", report, Kind::TooManyStatusCodes, sim::Service::ReportStatusCode,
       "limit 4096 per run"},
      {"a limit reached in a notification's service", nested, Kind::NotificationsNestedTooDeep,
       sim::Service::ReInstallPpi, "limit 8 levels"},
  };
  for (const Case &c : cases) {
    const pe::Image image = Parsed(tiny::Build(c.code.Build()));
    auto engine = EngineFor(image);
    ASSERT_TRUE(engine) << c.name;
    EXPECT_EQ(sim::Boot(*engine, {}), std::nullopt) << c.name;
    const auto fault = engine->LastFault();
    ASSERT_TRUE(fault && fault->registers) << c.name;
    const std::optional<uint32_t> callSite =
        c.callSiteKnown ? std::optional(FlashEntry + uint32_t(c.code.OffsetOf("called"))) : std::nullopt;
    EXPECT_EQ(fault->kind, c.kind) << c.name;
    EXPECT_EQ(fault->service, c.service) << c.name;
    EXPECT_EQ(fault->eip, callSite) << c.name;
    EXPECT_EQ(fault->registers->eip, emu::traps::EntryOf(c.service)) << c.name;
    EXPECT_EQ(fault->Describe(), std::string(fault->text()) + c.at + " (" + std::string(sim::ServicePiName(c.service)) +
                                     (callSite ? " called from " + support::Hex32(*callSite) : ", call site unknown") +
                                     "): " + c.detail);
  }
}

// A fault no guest instruction brought about names no eip and no
// registers: neither the return trap the last call left through, nor the
// function a call would have entered.
TEST(Faults, AFaultBetweenGuestCallsNamesNoInstruction) {
  auto engine = EngineFor(ShippedImage());
  ASSERT_TRUE(engine);
  struct Case {
    const char *name;
    std::function<void()> run;
    std::string description;
  };
  const std::vector<Case> cases = {
      {"dispatch ends without permanent memory",
       [&] {
         sim::BootOptions options;
         options.memoryInstall = sim::MemoryInstall::Expected;
         EXPECT_EQ(sim::Boot(*engine, options), 0u);  // the entry point returned; dispatch then ended
       },
       "permanent memory not installed: dispatch ended and no PEIM called InstallPeiMemory, which this platform expects"},
      {"a call of more words than the stack takes",
       [&] {
         EXPECT_EQ(sim::Boot(*engine, {}), 0u);
         const std::vector<uint32_t> words(1025, 0);
         EXPECT_EQ(engine->Platform().CallGuest(engine->EntryPoint(), words), std::nullopt);
       },
       "too many arguments: 1025 words for the call of " + support::Hex32(engine->EntryPoint())},
      {"an FV HOB with no room in the HOB space",
       [&] {
         sim::BootOptions options;
         options.hobMemorySize = 64;  // the PHIT and the end of the list
         sim::FirmwareVolumeRange volume;
         volume.base = 0xFFF00000;
         volume.length = 0x1000;
         options.volumes = {volume};
         EXPECT_EQ(sim::Boot(*engine, options), std::nullopt);
         EXPECT_EQ(engine->Instructions(), 0u);
       },
       "platform setup failed: no room in the HOB space (64 bytes) for the FV HOB of the volume at 0xfff00000"},
  };
  for (const Case &c : cases) {
    c.run();
    const auto fault = engine->LastFault();
    ASSERT_TRUE(fault) << c.name;
    EXPECT_EQ(fault->eip, std::nullopt) << c.name;
    EXPECT_FALSE(fault->registers) << c.name;
    EXPECT_EQ(fault->Describe(), c.description) << c.name;
  }
}

TEST(Faults, DescriptionIsOneLineNamingTheAccess) {
  const pe::Image image = Parsed(tiny::Build({0xE8, 0, 0, 0, 0, 0x58, 0x89, 0x08}));
  auto engine = EngineFor(image);
  ASSERT_TRUE(engine);
  EXPECT_EQ(sim::Boot(*engine, {}), std::nullopt);
  EXPECT_EQ(engine->LastFault()->Describe(), "write to flash at 0xfff01005 (eip 0xfff01006)");
}

// The shipped image, made to fault through its library routines, boots
// normally right after on the same engine.
TEST(Faults, ShippedImageBootsAgainAfterAFault) {
  auto engine = EngineFor(ShippedImage());
  ASSERT_TRUE(engine);
  sim::Foundation &platform = engine->Platform();

  struct Trigger {
    Kind kind;
    std::function<void()> run;
  };
  const std::vector<Trigger> triggers = {
      {Kind::UnmappedRead,
       [&] {
         const uint32_t unmapped[] = {0x00500000};
         EXPECT_FALSE(platform.CallGuest(engine->RoutineAddress(sim::Routine::AsciiStrLen), unmapped));
       }},
      {Kind::FetchFromNonExecutableMemory,
       [&] { EXPECT_FALSE(platform.CallGuest(platform.HobListStart(), {})); }},
      // A guest call from inside a service cannot run inside the running
      // one; the fault names the service and its call site, in the image's
      // ReportStatusCodeEx, as a stop inside a service does.
      {Kind::NestedGuestCall,
       [&] {
         platform.onStatusCode = [&](const sim::StatusCodeRecord &) {
           const uint32_t text[] = {sim::PlaceString(platform, "x")};
           EXPECT_FALSE(platform.CallGuest(engine->RoutineAddress(sim::Routine::AsciiStrLen), text));
         };
         const uint32_t print[] = {0x40, sim::PlaceString(platform, "nested\n")};
         EXPECT_FALSE(platform.CallGuest(engine->RoutineAddress(sim::Routine::DebugPrint), print));
         platform.onStatusCode = nullptr;
         const auto fault = engine->LastFault();
         ASSERT_TRUE(fault && fault->eip);
         EXPECT_EQ(fault->service, sim::Service::ReportStatusCode);
         EXPECT_GE(*fault->eip, emu::map::FlashBase);
         EXPECT_EQ(fault->Describe(), "nested guest call (ReportStatusCode called from " + support::Hex32(*fault->eip) + ")");
       }},
  };
  for (const Trigger &trigger : triggers) {
    ASSERT_EQ(sim::Boot(*engine, {}), 0u);
    trigger.run();
    ASSERT_TRUE(engine->LastFault()) << emu::FaultText(trigger.kind);
    EXPECT_EQ(engine->LastFault()->kind, trigger.kind);
    EXPECT_TRUE(platform.Halted());

    EXPECT_EQ(sim::Boot(*engine, {}), 0u) << "after " << emu::FaultText(trigger.kind);
    EXPECT_FALSE(engine->LastFault());
    ASSERT_EQ(platform.Notifications().size(), 1u);
    EXPECT_EQ(platform.Notifications()[0].status, 0u);
    EXPECT_EQ(platform.Hobs().size(), 3u);
  }
}

}  // namespace
