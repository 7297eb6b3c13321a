// Fuzzes the module's own sources (-m32) on the simulated Foundation. The
// module must never crash or read past its buffers (AddressSanitizer), and
// every record it sends must keep its layout.
#include "Fuzz/Common/FuzzedBoot.h"
#include "HostEngine/HostEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static sim::HostEngine engine;
  FuzzedDataProvider input(data, size);
  const size_t first = fuzzing::FuzzedBootAndCalls(engine, input);
  fuzzing::RequireWellFormed(engine.Platform(), first);
  return 0;
}
