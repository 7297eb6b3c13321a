// The signals a stop reply names, in GDB's own numbering (the remote
// protocol carries these, whatever the host's are), and the one a debugger
// expects for each way a guest call can end: what a Unix process would get.
#pragma once

#include <cstdint>

#include "Emulator/Fault.h"

namespace gdb {

enum class Signal : uint8_t {
  Int = 2,    // the debugger interrupted the run
  Ill = 4,    // an invalid opcode
  Trap = 5,   // a breakpoint, a step, int3
  Abrt = 6,   // the platform ended the run: a limit, a service it cannot serve, a reset
  Fpe = 8,    // a divide error
  Kill = 9,   // the debugger killed the run
  Segv = 11,  // an access the machine refuses
  Alrm = 14,  // the wall-clock limit
  Xcpu = 24,  // the instruction budget
};

constexpr Signal SignalOf(emu::FaultKind kind) {
  using emu::FaultKind;
  switch (kind) {
    case FaultKind::UnmappedRead:
    case FaultKind::UnmappedWrite:
    case FaultKind::UnmappedFetch:
    case FaultKind::StackOverflow:
    case FaultKind::WriteToFlash:
    case FaultKind::WriteToReadOnlyMemory:
    case FaultKind::ReadOfExecuteOnlyMemory:
    case FaultKind::FetchFromNonExecutableMemory:
    case FaultKind::BadTrapEntry:
    case FaultKind::UnreadableServiceArguments:
    case FaultKind::GeneralProtection:
    case FaultKind::Interrupt:  // int n through a gate the guest may not use
    case FaultKind::Halt:       // a privileged instruction
      return Signal::Segv;
    case FaultKind::Breakpoint: return Signal::Trap;
    case FaultKind::InvalidOpcode: return Signal::Ill;
    case FaultKind::DivideError: return Signal::Fpe;
    case FaultKind::InstructionBudgetExhausted: return Signal::Xcpu;
    case FaultKind::RunTimeLimitExceeded: return Signal::Alrm;
    case FaultKind::TooManyNotificationFirings:
    case FaultKind::NotificationsNestedTooDeep:
    case FaultKind::TooManyStatusCodes:
    case FaultKind::TooMuchStatusCodeData:
    case FaultKind::ServiceFault:  // a service the platform cannot serve
    case FaultKind::DeviceFault:   // a device access the platform does not describe
    case FaultKind::SystemReset:   // the guest asked for a reset
    case FaultKind::MemoryNotInstalled:
    case FaultKind::PlatformSetupFailed:
    case FaultKind::NestedGuestCall:
    case FaultKind::TooManyArguments:
    case FaultKind::EmulatorError:
    case FaultKind::Count:
      return Signal::Abrt;
    case FaultKind::StoppedByDebugger: return Signal::Kill;
  }
  return Signal::Abrt;
}

}  // namespace gdb
