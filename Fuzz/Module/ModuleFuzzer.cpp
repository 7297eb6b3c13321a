// Fuzzes the module's own sources (-m32) on the simulated Foundation: any
// EFIDebug contents, service faults, formats, argument words and assertion
// strings. The module must never crash or read past its buffers, and every
// record it sends must keep its layout.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>

#include "SimPlatform/Host/HostEngine.h"

namespace {

constexpr uint32_t ServiceStatuses[] = {0, 0x00000004, 0x80000002, 0x80000005, 0x80000009, 0x8000000E};

void Require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static sim::HostEngine engine;
  FuzzedDataProvider input(data, size);

  sim::BootOptions options;
  if (input.ConsumeBool()) {
    options.efiDebug = {input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 12))};
  } else {
    options.efiDebug = {std::nullopt};
  }
  options.ppi = sim::PpiTiming(input.ConsumeIntegralInRange<int>(0, 2));
  options.fire = input.ConsumeIntegralInRange<unsigned>(1, 3);
  options.servicesPointer = input.ConsumeIntegralInRange<int>(0, 15) != 0;
  for (sim::Service service : {sim::Service::LocatePpi, sim::Service::GetVariable, sim::Service::CreateHob}) {
    if (input.ConsumeIntegralInRange<int>(0, 3) == 0) {
      options.inject.push_back({service, input.PickValueInArray(ServiceStatuses)});
    }
  }
  sim::Boot(engine, options);
  sim::Foundation &platform = engine.Platform();
  const size_t before = platform.StatusCodes().size();

  const uint32_t level = input.ConsumeIntegral<uint32_t>();
  const std::string format = input.ConsumeRandomLengthString(160);
  std::vector<uint32_t> words{level, sim::PlaceString(platform, format)};
  for (int i = 0; i < 26; ++i) words.push_back(input.ConsumeIntegral<uint32_t>());
  platform.CallGuest(engine.RoutineAddress(sim::Routine::DebugPrint), words);

  const std::string file = input.ConsumeRandomLengthString(300);
  const std::string expression = input.ConsumeRemainingBytesAsString();
  const uint32_t assertWords[] = {sim::PlaceString(platform, file), 1, sim::PlaceString(platform, expression)};
  if (assertWords[0] != 0 && assertWords[2] != 0) {
    platform.CallGuest(engine.RoutineAddress(sim::Routine::DebugAssert), assertWords);
  }

  for (size_t index = before; index < platform.StatusCodes().size(); ++index) {
    const std::vector<uint8_t> &record = platform.StatusCodes()[index].data;
    Require(record.size() >= 20 && record[0] == 20);
    const size_t extended = size_t(record[2] | record[3] << 8);
    Require(record.size() == 20 + extended);
    if (platform.StatusCodes()[index].type == 3) {
      Require(extended <= 208 && extended >= 105);
      Require(std::strlen(reinterpret_cast<const char *>(&record[120])) == extended - 105);
    } else {
      Require(extended >= 34 && extended <= 200);
    }
  }
  return 0;
}
