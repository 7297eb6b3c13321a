// Images and files made to hang or exhaust the platform. Each one stops
// within seconds: a malformed file is bad input (status 2, one line), a
// guest that misbehaves ends its run with a named fault (status 1, with the
// report). The files stay in HOSTILE_INPUTS, to be run by hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "Emulator/MemoryMap.h"
#include "Emulator/Traps.h"
#include "Tests/Tools/RunPeisim.h"
#include "Support/HexText.h"
#include "Support/LittleEndian.h"
#include "Tests/Common/TinyGuests.h"

namespace {

using Bytes = std::vector<uint8_t>;
using peisimtest::Lines;
using peisimtest::Peisim;

// Where tiny::Build puts the relocation directory and the .reloc section's raw data.
constexpr size_t RelocationDirectory = 0x40 + 24 + 96 + 8 * 5;
constexpr size_t RelocationRaw(size_t textBytes) {
  return tiny::FileAlignment + tiny::Align(uint32_t(textBytes), tiny::FileAlignment);
}

// The relocation directory claims 4 GiB; its first block is so large that a
// 32-bit cursor wraps to the text, where a block of zero entries leads back.
Bytes RelocationCursorWraps() {
  tiny::Spec spec;
  spec.text.assign(0x1000, 0);
  support::PutLe32(&spec.text[4], 0x1000);  // the block at RVA 0x1000 ends at 0x2000, the first block
  spec.relocations = {0x1000};
  Bytes file = tiny::Build(spec);
  support::PutLe32(&file[RelocationDirectory + 4], 0xFFFFFFFF);
  support::PutLe32(&file[RelocationRaw(spec.text.size()) + 4], 0xFFFFF000);
  return file;
}

// A block whose page plus offset wraps round to the headers.
Bytes RelocationTargetWraps() {
  tiny::Spec spec;
  spec.text = {0xC3};
  spec.relocations = {0x1000};
  Bytes file = tiny::Build(spec);
  const size_t block = RelocationRaw(spec.text.size());
  support::PutLe32(&file[block], 0xFFFFFFFF);
  file[block + 8] = 0xFF, file[block + 9] = 0x3F;  // HIGHLOW at offset 0xFFF
  return file;
}

// 16 MiB of relocation entries, 8 million fixups of one page: refused before
// a byte of it is read, since no more than the flash window could run.
Bytes SixteenMiBOfRelocations() {
  tiny::Spec spec;
  spec.text = {0xC3};
  const size_t count = (16u << 20) / 2 - 0x2000;
  // The words of the page's first 0x3FF in turn, in the order the blocks
  // need: each as often as it comes in count entries that cycle through them.
  spec.relocations.reserve(count);
  for (uint32_t word = 0; word < 0x3FF; ++word) {
    spec.relocations.insert(spec.relocations.end(), count / 0x3FF + (word < count % 0x3FF ? 1 : 0),
                            tiny::TextRva + 4 * word);
  }
  spec.sizeOfImage = tiny::RelocRva + (17u << 20);
  return tiny::Build(spec);
}

// Each notification reinstalls the PPI, which makes every notification due again.
Bytes ReinstallingNotifications(std::vector<uint32_t> flags) {
  return tiny::Build(tiny::PeimNotifiedOfItsOwnPpi(flags, tiny::ReinstallTheOwnPpi).Build());
}

// ReportStatusCode in a loop; with data, a 20-byte header at the stack's
// bottom names the whole 64 KiB stack as extended data.
Bytes StatusCodeLoop(bool withData) {
  const uint32_t data = withData ? emu::map::StackBase : 0;
  tiny::Code code;
  code.Bytes({0xC7, 0x05}).U32(emu::map::StackBase).U32(0xFFEC0014)  // HeaderSize 20, Size 0xFFEC
      .Bytes({0x8B, 0x44, 0x24, 0x08})                               // loop: mov eax, [esp+8]
      .Bytes({0x68}).U32(data)                                         // push Data
      .Bytes({0x6A, 0x00, 0x6A, 0x00})                               // push CallerId, Instance
      .Bytes({0x68}).U32(0x03050000)                                   // push Value
      .Bytes({0x6A, 0x03})                                           // push Type
      .Bytes({0x50, 0x8B, 0x00, 0xFF, 0x50, 0x58})                   // call [eax+88]: ReportStatusCode
      .Bytes({0x83, 0xC4, 0x18, 0xEB, 0xE1});                        // add esp, 24; jmp loop
  return tiny::Build(code.Build());
}

struct HostileCase {
  const char *name;
  std::function<Bytes()> file;
  int status;
  std::string report;  // in the output: the error line, or the fault's kind
  std::string options = {};
};

const std::string RetChainBudget = "--instruction-budget 100000";

Bytes RetChain() {
  return tiny::Build(tiny::RetChainOnTheTrapPage(emu::traps::EntryOf(sim::Service::SetBootMode)).Build());
}

const std::vector<HostileCase> Cases = {
    {"RelocationCursorWraps", RelocationCursorWraps, 2, "relocation entry outside the image"},
    {"RelocationTargetWraps", RelocationTargetWraps, 2, "relocation target outside the image"},
    {"SixteenMiBOfRelocations", SixteenMiBOfRelocations, 2, "is 16773120 bytes, more than the 1048576 this tool reads"},
    {"NotificationReinstallsItsPpi", [] { return ReinstallingNotifications({0x80000040}); }, 1,
     "too many notification firings"},
    {"TwoNotificationsReinstallTheirPpi", [] { return ReinstallingNotifications({0x40, 0x80000040}); }, 1,
     "too many notification firings"},
    {"CallbackReinstallsItsPpi", [] { return ReinstallingNotifications({0x80000020}); }, 1,
     "notifications nested too deep"},
    // The callback "returns" to the return trap: InstallPpi never finishes.
    {"CallbackLeavesThroughTheReturnTrap",
     [] {
       return tiny::Build(tiny::PeimNotifiedOfItsOwnPpi({0x80000020}, [](tiny::Code &code) {
                            code.Bytes({0x68}).U32(emu::traps::ReturnTrap).Bytes({0xC3});  // push ReturnTrap; ret
                          }).Build());
     },
     1, "bad trap entry at " + support::Hex32(emu::traps::ReturnTrap)},
    {"StatusCodesOf64KiBInALoop", [] { return StatusCodeLoop(true); }, 1, "too much status-code data"},
    {"StatusCodesInALoop", [] { return StatusCodeLoop(false); }, 1, "too many status codes"},
    {"LoopsForever", [] { return tiny::Build({0xEB, 0xFE}); }, 1, "instruction budget exhausted"},
    // Returns into the trap page for ever, never back into flash. A budget
    // of a hundred thousand shows as well as the default ten million that
    // every instruction there counts (and fills the trace to its bound), in
    // a hundredth of the time: a sanitizer build emulates them slowly.
    {"RetChainOnTheTrapPage", RetChain, 1, "instruction budget exhausted", RetChainBudget},
    {"RetChainOnTheTrapPageTraced", RetChain, 1, "instruction budget exhausted", RetChainBudget + " --trace"},
    {"RetChainOnTheTrapPageJson", RetChain, 1, "instruction budget exhausted", RetChainBudget + " --json"},
    // Bytes the emulator's translator cannot take (it would end the process): #UD, as on a CPU.
    {"FarJumpThroughARegister", [] { return tiny::Build({0x90, 0xFF, 0xE8}); }, 1, "invalid opcode (vector 6)"},
};

class HostileInput : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileInput, StopsWithItsReport) {
  const HostileCase &c = GetParam();
  std::filesystem::create_directories(HOSTILE_INPUTS);
  const std::string path = std::string(HOSTILE_INPUTS) + "/" + c.name + ".efi";
  const Bytes file = c.file();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(file.data()), long(file.size()));

  // Each ends at a limit other than the clock, which stays out of its way
  // however busy the machine is.
  const peisimtest::Result result = Peisim(c.options + " --time-limit 3600 --image " + path, true, "", 300);
  EXPECT_EQ(result.status, c.status) << result.out;
  if (c.status == 2) {
    EXPECT_EQ(Lines(result.out), 1u) << result.out;
    EXPECT_EQ(result.out.rfind("peisim: ", 0), 0u) << result.out;
    EXPECT_NE(result.out.find(path), std::string::npos) << result.out;
    EXPECT_TRUE(result.out.ends_with(" " + c.report + "\n")) << result.out;
  } else {
    // The one line names the place: the instruction, or the call of the
    // service the run stopped in.
    const std::string line = "peisim: guest fault: " + c.report + " (";
    const size_t at = result.out.find(line);
    ASSERT_NE(at, std::string::npos) << result.out;
    const size_t from = at + line.size();
    const std::string place = result.out.substr(from, result.out.find(')', from) - from);
    EXPECT_TRUE(place.starts_with("eip 0x") || place.find(" called from 0x") != std::string::npos) << result.out;
    EXPECT_NE(result.out.find("fault: " + c.report), std::string::npos) << result.out;
    EXPECT_GT(Lines(result.out), 2u);  // the report comes first
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileInput, testing::ValuesIn(Cases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
