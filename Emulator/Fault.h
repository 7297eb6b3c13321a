// Why a guest run ended without returning to its caller.
#pragma once

#include <cstdint>
#include <string>

#include <unicorn/unicorn.h>

namespace emu {

// kind is one of:
//   "unmapped read", "unmapped write", "unmapped fetch"  address: the access
//   "stack overflow"              an access in the guard below the stack
//   "write to flash"              address: the access
//   "write to read-only memory"   the GDT or the trap page
//   "read of execute-only memory" the trap page
//   "fetch from non-executable memory"  a jump outside the image and the traps
//   "bad trap entry"              a jump into the trap page between entries
//   "unreadable service arguments"  ESP names memory that cannot be read
//   "breakpoint", "invalid opcode", "divide error", "general protection",
//   "interrupt"                   address: the vector
//   "halt"                        a hlt instruction
//   "instruction budget exhausted"  the run's instructions; address: 0
//   "run time limit exceeded"     the run's wall-clock time; address: 0
//   sim::LimitFaultKinds          a limit of the Foundation; address: 0
//   "nested guest call"           a call into the guest from inside a service
//   "too many arguments"          the arguments do not fit on the stack
//   "emulator error"              Unicorn failed; the detail says how
// eip is the address of the instruction that caused it (for a fetch, the one
// that jumped there).
struct Fault {
  std::string kind;
  uint32_t address = 0;
  uint32_t eip = 0;
  std::string detail;  // extra text, e.g. Unicorn's error

  // One line, e.g. "write to flash at 0xfff00210 (eip 0xfff00200)".
  std::string Describe() const;
};

// The fault for an invalid memory access Unicorn reports to a hook.
Fault MemoryFault(uc_mem_type type, uint32_t address, uint32_t eip, bool inFlash, bool inGuard);

// The fault for an interrupt or exception vector raised by the guest.
Fault InterruptFault(uint32_t vector, uint32_t eip);

// The fault for a run that Unicorn ended with an error no hook recorded.
Fault RunFault(uc_err error, uint32_t eip);

}  // namespace emu
