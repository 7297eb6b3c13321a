// One table of boot scenarios with their expected results, run on every
// engine: the module's sources built -m32 and the emulated shipped image.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "SimPlatform/Boot.h"
#include "SimPlatform/LibraryCall.h"

namespace scenarios {

using Bytes = std::vector<uint8_t>;

struct Expected {
  std::optional<uint32_t> entry = 0u;
  std::vector<std::optional<uint32_t>> notifications;
  std::vector<Bytes> hobData;       // the data of each GUID HOB after the PHIT, in order
  std::vector<std::string> codes;   // "ASSERT file(line): expression" or "DEBUG(level) format"
};

struct Scenario {
  std::string name;
  sim::BootOptions options;
  std::vector<sim::LibraryCall> calls;  // into the module after the boot
  Expected expected;
};

const std::vector<Scenario> &All();

// What one run gave, and everything of it in text, byte for byte, for the
// cross-engine comparison: entry and notification statuses, every HOB after
// the PHIT, every status code with its data. No guest addresses appear in it.
struct Outcome {
  std::optional<uint32_t> entry;
  std::vector<std::optional<uint32_t>> notifications;
  std::vector<Bytes> hobData;
  std::vector<std::string> codes;
  std::string transcript;
};

Outcome Run(sim::Engine &engine, const Scenario &scenario);

}  // namespace scenarios
