// What a tool may watch of a run of the emulated machine: the guest code
// entered and left, every service call with its call site, and every
// translated block of the image that runs. The engine calls its observers
// from inside its hooks, in the order things happen; an observer only
// records (it never changes the machine), and every method has a default
// that ignores the event.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "SimPlatform/Services.h"

namespace emu {

class RunObserver {
 public:
  virtual ~RunObserver() = default;

  // The guest is entered at function with its cdecl argument words: a call
  // from the platform (the entry point, a notification, a library routine),
  // or a callback that a service runs from within.
  virtual void OnEnter(uint32_t function, std::span<const uint32_t> arguments) {
    (void)function, (void)arguments;
  }
  // That code returned with status; empty when it did not return (the run
  // faulted inside it).
  virtual void OnLeave(uint32_t function, std::optional<uint32_t> status) { (void)function, (void)status; }

  // The guest called service from returnAddress (the word at ESP) with its
  // argument words, before the service runs.
  virtual void OnServiceCall(sim::Service service, uint32_t returnAddress, std::span<const uint32_t> arguments) {
    (void)service, (void)returnAddress, (void)arguments;
  }
  // The service returns status to the guest, after any callbacks it ran.
  virtual void OnServiceReturn(sim::Service service, uint32_t status) { (void)service, (void)status; }

  // The platform answered an access it does not describe with all-ones,
  // as it was told to: note says which, in one line.
  virtual void OnUndescribedAccess(const std::string &note) { (void)note; }

  // A translated block of the image, size bytes at address, starts to run.
  virtual void OnBlock(uint32_t address, uint32_t size) { (void)address, (void)size; }
};

}  // namespace emu
