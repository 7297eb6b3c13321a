// The module's own sources, built -m32, on the simulated Foundation. Guest
// addresses are the process's own addresses; services are entered through
// entries of their exact PI types, and the module's functions are called
// through theirs; the IDTR read (IdtrSeam.cpp) returns this platform's.
#pragma once

#include <memory>

#include "SimPlatform/Boot.h"

namespace sim {

class HostEngine final : public Engine, public GuestCaller {
 public:
  // Marker byte painted over the stack below the caller before every call
  // into the module, so tests can show none of it reaches the platform.
  static constexpr uint8_t StackMarker = 0xA5;

  HostEngine();
  ~HostEngine() override;
  HostEngine(const HostEngine &) = delete;
  HostEngine &operator=(const HostEngine &) = delete;

  Foundation &Platform() override { return *foundation_; }
  GuestAddress EntryPoint() const override;
  GuestAddress RoutineAddress(Routine routine) const override;
  void BeginBoot() override { active_ = this; }

  // Paints StackMarker over the stack below the caller's frame.
  static void PaintStack();

  // The engine whose Foundation the thunks and the IDTR read serve.
  static HostEngine *Active() { return active_; }

  // Calls the module's entry point, its notification or one of its library
  // routines; any other address is not called and gives no status.
  std::optional<uint32_t> Call(GuestAddress function, std::span<const uint32_t> arguments) override;

 private:
  class DirectMemory;
  std::unique_ptr<uint8_t[]> ram_;
  std::unique_ptr<uint8_t[]> bulk_;
  std::unique_ptr<DirectMemory> memory_;
  std::unique_ptr<Foundation> foundation_;
  static HostEngine *active_;
};

}  // namespace sim
