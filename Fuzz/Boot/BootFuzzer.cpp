// Fuzzes the shipped image on the emulated platform: every boot, HOB and
// record is judged against the reference model, the image must never fault
// unless the model says the call cannot return (a null string given to
// DebugAssert), and the listener must render each record. The guest's own
// paths feed the fuzzer's coverage through counters of the image's edges.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "Decoder/Decode.h"
#include "Emulator/EmulatedEngine.h"
#include "Fuzz/Common/Oracle.h"

namespace {

// The image beside the fuzzer, where the OSS-Fuzz build puts it; else the
// one this build made.
std::string ImagePath() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error && std::filesystem::exists(self.parent_path() / "DebugLevelPei.efi", error)) {
    return self.parent_path() / "DebugLevelPei.efi";
  }
  return DEBUG_LEVEL_PEI_IMAGE;
}

// The guest's paths, for libFuzzer: one counter per edge between two
// blocks of the image that ran one after the other (AFL's scheme: each
// block's offset hashed to 16 bits, the edge the current block's hash
// against half the previous one's), so that the fuzzer follows the branches
// of the shipped binary, not only those of the host's model.
// BOOT_FUZZER_GUEST_EDGES=0 leaves them out, to compare.
__attribute__((section("__libfuzzer_extra_counters"))) uint8_t GuestEdges[0x10000];

class GuestEdgeCoverage final : public emu::RunObserver {
 public:
  explicit GuestEdgeCoverage(uint32_t flashBase) : flashBase_(flashBase) {}
  void StartInput() { previous_ = 0; }
  // Runs for every block the guest runs (for every character of a string
  // scan): kept out of the sanitizers and of coverage.
  __attribute__((no_sanitize("address", "undefined", "coverage"))) void OnBlock(uint32_t address, uint32_t) override {
    const uint16_t here = uint16_t(((address - flashBase_) * 2654435761u) >> 16);
    ++GuestEdges[uint16_t(here ^ previous_)];
    previous_ = uint16_t(here >> 1);
  }

 private:
  uint32_t flashBase_;
  uint16_t previous_ = 0;
};

GuestEdgeCoverage *Edges = nullptr;

emu::EmulatedEngine &Engine() {
  static std::unique_ptr<emu::EmulatedEngine> engine = [] {
    auto image = pe::Load(ImagePath());
    fuzzing::Require(image.ok(), "the image cannot be loaded");
    emu::EmulatorOptions options;
    // A run may meet three strings at AsciiStrLen's limit, some 6 million
    // instructions each.
    options.instructionBudget = 100'000'000;
    // The budget ends every run; a clock that stands still keeps a slow or
    // busy machine from ending one first, which the prediction would miss.
    options.clock = [] { return std::chrono::steady_clock::time_point{}; };
    auto created = emu::EmulatedEngine::Create(*image, options);
    fuzzing::Require(created.ok(), "the emulated platform cannot be set up");
    const char *edges = std::getenv("BOOT_FUZZER_GUEST_EDGES");
    if (edges == nullptr || std::string_view(edges) != "0") {
      static GuestEdgeCoverage coverage((*created)->LoadBase());
      (*created)->AddObserver(coverage);
      Edges = &coverage;
    }
    return std::move(*created);
  }();
  return *engine;
}

}  // namespace

// Unicorn allocates and frees inside guest runs, so nearly every input looks
// like a possible leak to libFuzzer, which then runs a full leak scan each
// time: boots drop from thousands to tens a second. Leaks in the engine are
// not what this fuzzer looks for.
extern "C" int __lsan_is_turned_off() { return 1; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  emu::EmulatedEngine &engine = Engine();
  if (Edges != nullptr) Edges->StartInput();
  FuzzedDataProvider input(data, size);
  const fuzzing::Scenario scenario = fuzzing::DecodeScenario(input, {.nullAssertStrings = true});
  const fuzzing::Observed observed = fuzzing::RunScenario(engine, scenario);
  fuzzing::RequireAsPredicted(scenario, observed);
  if (observed.outcome.halted) {
    const auto fault = engine.LastFault();
    fuzzing::Require(fault && fault->kind == emu::FaultKind::UnmappedRead && fault->address == 0,
                     "the run stopped other than by reading address 0");
  } else {
    fuzzing::Require(!engine.LastFault(), "the image faulted");
  }
  for (const auto &code : engine.Platform().StatusCodes()) {
    fuzzing::Require(!decoder::Decode(code, &engine.Platform().Memory()).empty(),
                     "the listener renders a record as nothing");
  }
  return 0;
}
