// One fuzzed run of the module, as plain data that both the engines and the
// reference model take: the platform (variable-PPI instances and their
// EFIDebug contents, when each is installed, the services pointer, HOB
// memory, injected service statuses), what the platform does after the
// dispatch (installs, reinstalls that fire the notification, variable
// changes), then one DebugPrint and one DebugAssert call.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "SimPlatform/Foundation.h"

namespace fuzzing {

using Bytes = std::vector<uint8_t>;

// The services the module calls, directly or through its kit routines.
inline constexpr sim::Service ModuleServices[] = {sim::Service::NotifyPpi, sim::Service::LocatePpi,
                                                  sim::Service::GetVariable, sim::Service::CreateHob,
                                                  sim::Service::ReportStatusCode};

struct PlatformStep {
  enum class Kind { Install, Reinstall, SetVariable, DeleteVariable } kind = Kind::Install;
  unsigned instance = 0;
  Bytes bytes;  // SetVariable: the new contents of EFIDebug
};

// A guest string, placed NUL-terminated; none stands for a null pointer.
// Its length is that of the C string, up to the first NUL.
using GuestText = std::optional<std::string>;

// An argument word of DebugPrint: a number, or the address of one of the
// objects placed for the call.
struct ArgumentWord {
  enum class Kind { Number, AsciiString, Utf16String, Guid } kind = Kind::Number;
  uint32_t number = 0;
};

struct PrintCall {
  uint32_t level = 0;
  GuestText format;
  std::string asciiText;  // what the string arguments point at
  std::u16string utf16Text;
  sim::Guid guid{};
  std::vector<ArgumentWord> words;  // always more than the 96-byte list can take
};

struct AssertCall {
  GuestText fileName;
  uint32_t line = 0;
  GuestText description;
};

struct Scenario {
  std::vector<std::optional<Bytes>> efiDebug;  // per variable-PPI instance; none: no EFIDebug
  std::vector<unsigned> installedBeforeDispatch;
  std::vector<PlatformStep> afterDispatch;
  bool servicesPointer = true;
  uint32_t hobMemorySize = 0x4000;
  std::vector<std::pair<sim::Service, uint32_t>> inject;
  std::optional<PrintCall> print;
  std::optional<AssertCall> assertion;
};

struct DecodeLimits {
  // Whether DebugAssert may be given null strings. The module reads them (its
  // callers promise never to pass null), which only an emulated guest
  // survives: there it is a fault the platform reports.
  bool nullAssertStrings = false;
};

Scenario DecodeScenario(FuzzedDataProvider &input, const DecodeLimits &limits);

// Argument words of DebugPrint a call takes: more than the 96-byte argument
// list holds, so that the module never reads past what the caller pushed.
inline constexpr size_t PrintArgumentWords = 26;

// AsciiStrLen lets 1,000,001 characters pass and reports each one beyond:
// strings are drawn up to it and past it, and the model reports past it.
inline constexpr size_t StringLengthLimit = 1000001;

}  // namespace fuzzing
