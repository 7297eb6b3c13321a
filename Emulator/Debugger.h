// What a debugger may do with the emulated machine, beyond what an observer
// records: stop it before any instruction of the image, look at and change
// its registers and memory while it holds it, let it go on or end the run,
// and see the fault a guest call ends with. The engine calls its debugger
// from inside its hooks; the run waits while the debugger holds the machine,
// and that time does not count against the run's wall-clock limit (its
// instruction budget still bounds everything the guest runs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "Emulator/CpuState.h"
#include "Emulator/Fault.h"

namespace emu {

// The machine while a debugger holds it.
class HeldMachine {
 public:
  virtual ~HeldMachine() = default;

  virtual CpuState Registers() const = 0;
  // Whether Registers[index] (GDB's i386 order) can be set to value here:
  // not after a fault, nor a segment register changed (its descriptor comes
  // from the platform's GDT).
  virtual bool MaySetRegister(size_t index, uint32_t value) const = 0;
  // Sets Registers[index]; false, changing nothing, when MaySetRegister is.
  virtual bool SetRegister(size_t index, uint32_t value) = 0;
  // Copies guest memory at address into out, as far as the region holding
  // address goes: the bytes copied, 0 when nothing is mapped there.
  virtual size_t ReadMemory(uint32_t address, std::span<uint8_t> out) const = 0;
  // Writes only where the guest itself may write (stack, RAM), and not
  // after a fault. The image's flash stays as it is.
  virtual bool WriteMemory(uint32_t address, std::span<const uint8_t> bytes) = 0;
};

class Debugger {
 public:
  virtual ~Debugger() = default;

  // Asked before every instruction of the image runs; true stops the
  // machine there. Called very often: it decides quickly.
  virtual bool StopsAt(uint32_t eip) = 0;

  enum class Resume { Run, Kill };
  // The machine is stopped before the instruction at eip. Returns when the
  // debugger lets it go on (Run) or ends the run (Kill: the call ends with
  // the fault "stopped by the debugger").
  virtual Resume Stopped(HeldMachine &machine, uint32_t eip) = 0;

  // A guest call ended with fault; the machine is held as the fault left it,
  // EIP at the faulting instruction, and can no longer go on.
  virtual void Faulted(HeldMachine &machine, const Fault &fault) = 0;
};

}  // namespace emu
