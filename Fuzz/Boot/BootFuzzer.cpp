// Fuzzes the shipped image on the emulated platform: thousands of boots a
// second on one engine. Whatever the platform does, the image must never
// fault, its records must keep their layout, and the listener must render
// each of them.
#include "Decoder/StatusCodeDecoder.h"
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  emu::EmulatedEngine &engine = Engine();
  FuzzedDataProvider input(data, size);
  const size_t first = fuzzing::FuzzedBootAndCalls(engine, input);
  fuzzing::Require(!engine.LastFault());
  const sim::Foundation &platform = engine.Platform();
  fuzzing::RequireWellFormed(platform, first);
  for (const auto &code : platform.StatusCodes()) {
    const decoder::StatusCode forDecoder{code.type, code.value, code.instance, code.callerId, code.data};
    fuzzing::Require(!decoder::Decode(forDecoder, &engine.Platform().Memory()).empty());
  }
  return 0;
}
