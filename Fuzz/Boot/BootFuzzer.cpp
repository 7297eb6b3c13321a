// Fuzzes the shipped image on the emulated platform: thousands of boots a
// second on one engine. Whatever the platform does, the image must never
// fault, its records must keep their layout, and the listener must render
// each of them.
#include "Decoder/Decode.h"
#include "Emulator/EmulatedEngine.h"
#include "Fuzz/Common/FuzzedBoot.h"

namespace {

emu::EmulatedEngine &Engine() {
  static std::unique_ptr<emu::EmulatedEngine> engine = [] {
    auto image = pe::Load(DEBUG_LEVEL_PEI_IMAGE);
    fuzzing::Require(image.ok());
    auto created = emu::EmulatedEngine::Create(*image);
    fuzzing::Require(created.ok());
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
  FuzzedDataProvider input(data, size);
  const size_t first = fuzzing::FuzzedBootAndCalls(engine, input);
  fuzzing::Require(!engine.LastFault());
  const sim::Foundation &platform = engine.Platform();
  fuzzing::RequireWellFormed(platform, first);
  for (const auto &code : platform.StatusCodes()) {
    fuzzing::Require(!decoder::Decode(code, &engine.Platform().Memory()).empty());
  }
  return 0;
}
