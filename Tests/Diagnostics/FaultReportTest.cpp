// Fault reports as a debugger gives them: the registers at the faulting
// instruction, that instruction decoded, where EIP and the address lie in
// the image, and the return address a call left on the stack.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Emulator/MemoryMap.h"
#include "Emulator/Traps.h"
#include "Diagnostics/FaultReport.h"
#include "Tests/Diagnostics/DiagnosticsFixture.h"
#include "SimPlatform/Boot.h"
#include "Tests/Common/TinyGuests.h"
#include "Tests/Common/TinyImage.h"

namespace {

using tiny::FlashEntry;

TEST(FaultReport, ShowsTheMachineAtTheFaultingInstruction) {
  tiny::Code code;
  code.Label("entry")
      .Bytes({0xE8, 0x01, 0x00, 0x00, 0x00})  // call sub
      .Bytes({0xC3})                          // ret
      .Label("sub")
      .Bytes({0xB9, 0x78, 0x56, 0x34, 0x12})  // mov ecx, 0x12345678
      .Bytes({0xB8}).AddressOf("entry")        // mov eax, entry
      .Bytes({0x89, 0x08});                   // mov [eax], ecx: a write to flash
  const pe::Image image = emutest::Parsed(tiny::Build(code.Build()));
  auto engine = emutest::EngineFor(image);
  ASSERT_TRUE(engine);
  diagnostics::SymbolTable symbols;
  symbols.Add("sub", tiny::TextRva + 6);
  const diagnostics::LoadedImage loaded(image, engine->LoadBase(), symbols);

  EXPECT_EQ(sim::Boot(*engine, {}), std::nullopt);
  ASSERT_TRUE(engine->LastFault());
  const diagnostics::FaultDetails details =
      diagnostics::Examine(*engine->LastFault(), engine->Platform().Memory(), loaded);
  const emu::Fault &fault = details.fault;
  EXPECT_EQ(fault.kind, emu::FaultKind::WriteToFlash);
  EXPECT_EQ(fault.address, FlashEntry);
  EXPECT_EQ(fault.eip, FlashEntry + 16);

  ASSERT_TRUE(fault.registers);
  EXPECT_EQ(fault.registers->eip, FlashEntry + 16);
  EXPECT_EQ(fault.registers->eax, FlashEntry);
  EXPECT_EQ(fault.registers->ecx, 0x12345678u);
  // The platform's call pushed two arguments and the return trap, the call to
  // sub one more word.
  EXPECT_EQ(fault.registers->esp, emu::map::StackTop - 16);
  EXPECT_EQ(fault.registers->cs, 0x08u);
  EXPECT_EQ(fault.registers->ss, 0x10u);

  ASSERT_TRUE(details.instruction);
  EXPECT_EQ(details.instruction->text, "mov dword ptr [eax], ecx");
  EXPECT_EQ(details.instruction->bytes, (std::vector<uint8_t>{0x89, 0x08}));
  ASSERT_TRUE(details.eip);
  EXPECT_EQ(details.eip->Describe(), "sub+0xa (image offset 0x1010)");
  ASSERT_TRUE(details.address);
  EXPECT_EQ(details.address->Describe(), "image offset 0x1000");

  ASSERT_GE(details.stack.size(), 4u);
  EXPECT_EQ(details.stack[0].address, emu::map::StackTop - 16);
  EXPECT_EQ(details.stack[0].value, FlashEntry + 5);
  EXPECT_TRUE(details.stack[0].returnAddress);
  ASSERT_TRUE(details.stack[0].target);
  EXPECT_EQ(details.stack[0].target->offset, tiny::TextRva + 5);
  EXPECT_EQ(details.stack[1].value, emu::traps::ReturnTrap);
  EXPECT_FALSE(details.stack[1].returnAddress);
  EXPECT_FALSE(details.stack[1].target);
  // The stack ends at its top: the rest are the two argument words.
  EXPECT_EQ(details.stack.size(), 4u);
  EXPECT_TRUE(details.callers.empty());
}

// A fault with no access (the budget) names no address; one outside the
// image and an EIP that cannot be read still give a report.
TEST(FaultReport, NamesOnlyWhatTheFaultHas) {
  const pe::Image image = emutest::Parsed(tiny::Build({0xEB, 0xFE}));  // jmp $
  auto engine = emutest::EngineFor(image, emutest::BudgetOnly(1000));
  ASSERT_TRUE(engine);
  const diagnostics::LoadedImage loaded(image, engine->LoadBase(), {});
  EXPECT_EQ(sim::Boot(*engine, {}), std::nullopt);
  diagnostics::FaultDetails details =
      diagnostics::Examine(*engine->LastFault(), engine->Platform().Memory(), loaded);
  EXPECT_EQ(details.fault.kind, emu::FaultKind::InstructionBudgetExhausted);
  EXPECT_FALSE(details.address);
  ASSERT_TRUE(details.instruction);
  EXPECT_EQ(details.instruction->text, "jmp 0x" + std::string("fff01000"));

  // A jump to a trap entry's neighbour: EIP on the execute-only page.
  emu::Fault stray(emu::FaultKind::BadTrapEntry, emu::map::TrapBase + 1, emu::map::TrapBase + 1);
  details = diagnostics::Examine(stray, engine->Platform().Memory(), loaded);
  EXPECT_FALSE(details.eip);
  EXPECT_FALSE(details.address);
  EXPECT_FALSE(details.instruction);
  EXPECT_TRUE(details.stack.empty());  // no registers were captured
}

TEST(FaultKinds, EachReadsDifferently) {
  std::set<std::string_view> texts;
  for (const emu::FaultKindInfo &info : emu::FaultKinds) {
    EXPECT_FALSE(info.text.empty());
    EXPECT_TRUE(texts.insert(info.text).second) << info.text;
  }
}

}  // namespace
