// What a guest run sees of the machine, shown with small test images: the
// image's file in flash as it lies, relocated in place, service statuses in EAX, callbacks run from
// within a service, and the figures.
#include <gtest/gtest.h>

#include <vector>

#include "Tests/Common/EngineFixture.h"
#include "SimPlatform/Boot.h"
#include "Support/LittleEndian.h"
#include "Tests/Common/TinyGuests.h"
#include "Tests/Common/EfiStatusValues.h"

namespace {

using emutest::EngineFor;
using emutest::Parsed;

TEST(Machine, ImageRunsRelocatedInPlace) {
  // mov eax, [ImageBase + 0x1100]; ret -- with the dword at RVA 0x1100.
  std::vector<uint8_t> text = {0xA1, 0x00, 0x11, 0x40, 0x00, 0xC3};
  text.resize(0x104);
  text[0x100] = 0x78, text[0x101] = 0x56, text[0x102] = 0x34, text[0x103] = 0x12;

  tiny::Spec spec;
  spec.text = text;
  spec.relocations = {tiny::TextRva + 1};
  auto relocated = EngineFor(Parsed(tiny::Build(spec)));
  ASSERT_TRUE(relocated);
  EXPECT_EQ(sim::Boot(*relocated, {}), 0x12345678u);

  // Without the fixup the address still names the link-time base, which is unmapped.
  auto unrelocated = EngineFor(Parsed(tiny::Build(text)));
  ASSERT_TRUE(unrelocated);
  EXPECT_EQ(sim::Boot(*unrelocated, {}), std::nullopt);
  EXPECT_EQ(unrelocated->LastFault()->Describe(), "unmapped read at 0x00401100 (eip 0xfff01000)");
}

// Flash holds the file as it lies: code whose bytes lie elsewhere in the
// file than its RVA says is not found at that RVA, as on a board.
TEST(Machine, FlashHoldsTheFileAsItLies) {
  std::vector<uint8_t> file = tiny::Build({0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3});  // mov eax, 42; ret
  auto inPlace = EngineFor(Parsed(file));
  ASSERT_TRUE(inPlace);
  EXPECT_EQ(sim::Boot(*inPlace, {}), 42u);

  // The same section one page further into the file, its RVA unchanged: the
  // entry point meets zeros (add [eax], al with EAX 0 reads the null page).
  constexpr size_t TextRawPointer = 0x40 + 24 + 224 + 20;  // PE header, optional header, .text's PointerToRawData
  file.insert(file.begin() + tiny::TextRva, tiny::FileAlignment, 0);
  const uint32_t moved = tiny::TextRva + tiny::FileAlignment;
  support::PutLe32(&file[TextRawPointer], moved);
  auto away = EngineFor(Parsed(file));
  ASSERT_TRUE(away);
  EXPECT_EQ(sim::Boot(*away, {}), std::nullopt);
  EXPECT_EQ(away->LastFault()->Describe(), "unmapped read at 0x00000000 (eip 0xfff01000)");
}

// A reset restores what the run before it wrote, however deep in the stack
// and wherever in RAM: no run sees another's bytes or figures.
TEST(Machine, ResetRestoresWhatTheLastRunWrote) {
  const std::vector<uint8_t> text = {
      0x8B, 0x4C, 0x24, 0x04,  // mov ecx, [esp+4]      the depth
      0xF7, 0xD9,              // neg ecx
      0x89, 0x04, 0x0C,        // mov [esp+ecx], eax    a word that far below
      0xC7, 0x05, 0x00, 0x90, 0x10, 0x00, 0x78, 0x56, 0x34, 0x12,  // mov dword [0x109000], 0x12345678
      0xC3};                   // ret
  auto engine = EngineFor(Parsed(tiny::Build(text)));
  ASSERT_TRUE(engine);
  sim::Foundation &platform = engine->Platform();
  for (uint32_t depth : {0x3000u, 0x10u, 0x9000u, 0x10u}) {
    platform.Reset(sim::PlatformSetup{});
    engine->BeginBoot();
    uint32_t word = 1;
    ASSERT_TRUE(platform.Memory().Read(0x109000, &word, 4));
    EXPECT_EQ(word, 0u) << "RAM after the run " << depth;
    ASSERT_TRUE(platform.CallGuest(engine->EntryPoint(), std::vector<uint32_t>{depth}));
    EXPECT_EQ(engine->StackPeakBytes(), depth + 8) << depth;  // below the argument and the return address
  }
}

TEST(Machine, ServiceStatusReachesTheCallerInEax) {
  // GetBootMode(PeiServices, NULL) fails, and the caller removes its arguments.
  const std::vector<uint8_t> text = {
      0x8B, 0x44, 0x24, 0x08,  // mov eax, [esp+8]    PeiServices
      0x8B, 0x08,              // mov ecx, [eax]      the services table
      0x6A, 0x00,              // push 0
      0x50,                    // push eax
      0xFF, 0x51, 0x28,        // call [ecx+40]       GetBootMode
      0x83, 0xC4, 0x08,        // add esp, 8
      0xC3};                   // ret
  auto engine = EngineFor(Parsed(tiny::Build(text)));
  ASSERT_TRUE(engine);
  EXPECT_EQ(sim::Boot(*engine, {}), teststatus::InvalidParameter);
  EXPECT_EQ(engine->Instructions(), 7u);  // the trap's own return is not guest code
}

// The callback writes the marker and returns 0x1234. A callback runs from
// within InstallPpi, so the PEIM reads the marker right after; a dispatch
// notification runs once the PEIM has returned.
TEST(Machine, CallbackRunsFromWithinTheServiceAndTheServiceReturns) {
  const auto callback = [](tiny::Code &code) {
    code.Bytes({0xC7, 0x05}).U32(tiny::MarkerWord).U32(0xC0DE)  // mov dword [MarkerWord], 0xC0DE
        .Bytes({0xB8, 0x34, 0x12, 0x00, 0x00, 0xC3});          // mov eax, 0x1234; ret
  };
  const struct {
    uint32_t flags;
    uint32_t entryStatus;
  } cases[] = {{0x80000020, 0xC0DE}, {0x80000040, 0}};
  for (const auto &c : cases) {
    auto engine = EngineFor(Parsed(tiny::Build(tiny::PeimNotifiedOfItsOwnPpi({c.flags}, callback).Build())));
    ASSERT_TRUE(engine);
    EXPECT_EQ(sim::Boot(*engine, {}), c.entryStatus) << std::hex << c.flags;
    ASSERT_EQ(engine->Platform().Notifications().size(), 1u);
    EXPECT_EQ(engine->Platform().Notifications()[0].status, 0x1234u);
    EXPECT_FALSE(engine->LastFault());
  }
}

TEST(Machine, FiguresArePerBoot) {
  // sub esp, 0x400; mov [esp], eax; add esp, 0x400; ret
  const std::vector<uint8_t> text = {0x81, 0xEC, 0x00, 0x04, 0x00, 0x00, 0x89, 0x04, 0x24,
                                     0x81, 0xC4, 0x00, 0x04, 0x00, 0x00, 0xC3};
  auto engine = EngineFor(Parsed(tiny::Build(text)));
  ASSERT_TRUE(engine);
  for (int boot = 0; boot < 3; ++boot) {
    EXPECT_EQ(sim::Boot(*engine, {}), 0u);
    EXPECT_EQ(engine->Instructions(), 4u);
    // The entry's two arguments and return address, and the 1 KiB it reserved.
    EXPECT_EQ(engine->StackPeakBytes(), 12u + 0x400u);
  }
  engine->BeginBoot();
  EXPECT_EQ(engine->Instructions(), 0u);
  EXPECT_EQ(engine->StackPeakBytes(), 0u);
}

}  // namespace

// The processor state at entry, as the UEFI specification gives for IA-32:
// each guest returns one piece of it in EAX.
TEST(Machine, EntryStateIsTheOneUefiGivesForIa32) {
  const struct {
    const char *what;
    std::vector<uint8_t> text;
    uint32_t mask, expected;
  } cases[] = {
      {"x87 control word",
       {0x83, 0xEC, 0x04, 0xD9, 0x3C, 0x24,      // sub esp, 4; fnstcw [esp]
        0x0F, 0xB7, 0x04, 0x24, 0x83, 0xC4, 0x04, 0xC3},  // movzx eax, word [esp]; add esp, 4; ret
       0xFFFF, 0x027F},
      {"MXCSR", {0x83, 0xEC, 0x04, 0x0F, 0xAE, 0x1C, 0x24, 0x58, 0xC3},  // sub esp, 4; stmxcsr [esp]; pop eax; ret
       0xFFFFFFFF, 0x1F80},
      // CR0: PE set; EM and TS clear, so that x87 and SSE instructions do not trap.
      {"CR0", {0x0F, 0x20, 0xC0, 0xC3}, 0x0D, 0x01},  // mov eax, cr0; ret
      // CR4: OSFXSR and OSXMMEXCPT.
      {"CR4", {0x0F, 0x20, 0xE0, 0xC3}, 0x600, 0x600},  // mov eax, cr4; ret
      {"DF", {0x9C, 0x58, 0xC3}, 1u << 10, 0},         // pushfd; pop eax; ret
      // SSE code runs: 7 converted, doubled and converted back.
      {"SSE arithmetic",
       {0xB8, 0x07, 0x00, 0x00, 0x00,  // mov eax, 7
        0xF3, 0x0F, 0x2A, 0xC0,        // cvtsi2ss xmm0, eax
        0xF3, 0x0F, 0x58, 0xC0,        // addss xmm0, xmm0
        0xF3, 0x0F, 0x2C, 0xC0, 0xC3},  // cvttss2si eax, xmm0; ret
       0xFFFFFFFF, 14},
      // x87 code runs: 1 + 1 stored as an integer.
      {"x87 arithmetic",
       {0xD9, 0xE8, 0xD8, 0xC0,                    // fld1; fadd st0, st0
        0x83, 0xEC, 0x04, 0xDB, 0x1C, 0x24, 0x58, 0xC3},  // sub esp, 4; fistp dword [esp]; pop eax; ret
       0xFFFFFFFF, 2},
  };
  for (const auto &c : cases) {
    auto engine = EngineFor(Parsed(tiny::Build(c.text)));
    ASSERT_TRUE(engine);
    const std::optional<uint32_t> value = sim::Boot(*engine, {});
    ASSERT_TRUE(value) << c.what << ": " << engine->LastFault()->Describe();
    EXPECT_EQ(*value & c.mask, c.expected) << c.what << std::hex << ": 0x" << *value;
  }
}

// A PEIM that changes the x87 control word, MXCSR and DF leaves the next
// call the entry state all the same.
TEST(Machine, EveryCallStartsFromTheEntryState) {
  const std::vector<uint8_t> text = {
      0x83, 0xEC, 0x04,                          // sub esp, 4
      0xD9, 0x3C, 0x24,                          // fnstcw [esp]
      0x0F, 0xB7, 0x04, 0x24,                    // movzx eax, word [esp]
      0x0F, 0xAE, 0x1C, 0x24,                    // stmxcsr [esp]
      0xC1, 0x24, 0x24, 0x10,                    // shl dword [esp], 16
      0x0B, 0x04, 0x24,                          // or eax, [esp]: MXCSR << 16 | FCW
      0xC7, 0x04, 0x24, 0x7F, 0x0C, 0x00, 0x00,  // mov dword [esp], 0x0C7F
      0xD9, 0x2C, 0x24,                          // fldcw [esp]: 64-bit precision, round toward zero
      0xC7, 0x04, 0x24, 0xC0, 0x7F, 0x00, 0x00,  // mov dword [esp], 0x7FC0
      0x0F, 0xAE, 0x14, 0x24,                    // ldmxcsr [esp]: flush to zero, round toward zero
      0x83, 0xC4, 0x04,                          // add esp, 4
      0xFD, 0xC3};                               // std; ret
  auto engine = EngineFor(Parsed(tiny::Build(text)));
  ASSERT_TRUE(engine);
  for (int boot = 0; boot < 2; ++boot) EXPECT_EQ(sim::Boot(*engine, {}), 0x1F80027Fu) << "boot " << boot;
}
