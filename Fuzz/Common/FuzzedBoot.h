// A boot driven by fuzzer input, for any engine: EFIDebug contents, PPI
// timing, firings, service faults, then a DebugPrint and a DebugAssert with
// fuzzed text and argument words. Whatever the input, every record the
// module sends must keep its layout.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>

#include "SimPlatform/Boot.h"

namespace fuzzing {

inline constexpr uint32_t ServiceStatuses[] = {0, 0x00000004, 0x80000002, 0x80000005, 0x80000009, 0x8000000E};

inline void Require(bool holds) {
  if (!holds) std::abort();
}

inline sim::BootOptions FuzzedBootOptions(FuzzedDataProvider &input) {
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
  return options;
}

// Boots, then calls DebugPrint and DebugAssert with the rest of the input.
// Returns the index of the first status code the calls sent.
inline size_t FuzzedBootAndCalls(sim::Engine &engine, FuzzedDataProvider &input) {
  sim::Boot(engine, FuzzedBootOptions(input));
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
  return before;
}

// Debug records: TotalSize = format length + 105, at most 208, format at
// byte 120 of the data. Assertion records: 34 to 200 bytes.
inline void RequireWellFormed(const sim::Foundation &platform, size_t from) {
  for (size_t index = from; index < platform.StatusCodes().size(); ++index) {
    const std::vector<uint8_t> &data = platform.StatusCodes()[index].data;
    Require(data.size() >= 20 && data[0] == 20);
    const size_t extended = size_t(data[2] | data[3] << 8);
    Require(data.size() == 20 + extended);
    if (platform.StatusCodes()[index].type == 3) {
      Require(extended <= 208 && extended >= 105);
      Require(::strnlen(reinterpret_cast<const char *>(&data[120]), extended - 100) == extended - 105);
    } else {
      Require(extended >= 34 && extended <= 200);
    }
  }
}

}  // namespace fuzzing
