// Fuzzes the module's own sources (-m32) on the simulated Foundation: every
// boot, HOB and record is judged against the reference model, and the
// module must never crash or touch memory it does not own (AddressSanitizer).
#include "Fuzz/Common/Oracle.h"
#include "HostEngine/HostEngine.h"

// The platform keeps each input's records until the next input resets it, so
// allocations and frees never balance within one input and libFuzzer would
// run a full leak scan after nearly every input. The module has no heap.
extern "C" int __lsan_is_turned_off() { return 1; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static sim::HostEngine engine;
  FuzzedDataProvider input(data, size);
  // Null strings for DebugAssert are left to the emulated image, where they
  // are a guest fault rather than the end of this process.
  const fuzzing::Scenario scenario = fuzzing::DecodeScenario(input, {.nullAssertStrings = false});
  fuzzing::RequireAsPredicted(scenario, fuzzing::RunScenario(engine, scenario));
  return 0;
}
