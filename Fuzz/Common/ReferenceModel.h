// What a run of the module must hand on, predicted from the module's
// contract alone: the entry point's and each callback's status, every HOB
// and every status code byte for byte. It shares no code with the module;
// every layout, rule, path and text here is written out afresh. Where the
// contract leaves a choice open, the model states the one this module makes:
// buffers are cleared before use (no byte a record or HOB carries is left
// unwritten), a debug record's Size is TotalSize with the 4 bytes past the
// format's NUL zero, and an empty services slot makes the callback return
// EFI_NOT_READY with no report.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "Fuzz/Common/Scenario.h"

namespace fuzzing {

struct StatusCode {
  uint32_t type = 0;
  uint32_t value = 0;
  uint32_t instance = 0;
  std::optional<sim::Guid> callerId;
  Bytes data;  // the 20-byte data header and the extended data
  bool operator==(const StatusCode &) const = default;
};

struct Outcome {
  std::optional<uint32_t> entry;
  std::vector<std::optional<uint32_t>> notifications;  // the callback's status per firing
  std::vector<Bytes> hobs;                             // every HOB after the PHIT, but the end of the list
  std::vector<StatusCode> codes;
  bool halted = false;  // a call into the module did not return
  bool operator==(const Outcome &) const = default;
};

// printWords: DebugPrint's argument words as the run passed them, string
// and GUID arguments at the addresses where the platform placed them.
Outcome Predict(const Scenario &scenario, std::span<const uint32_t> printWords);

}  // namespace fuzzing
