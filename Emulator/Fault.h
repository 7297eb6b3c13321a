// Why a guest run ended without returning to its caller: the kind of fault,
// the one table that gives each kind its text and says what its address
// names, and the CPU state at the moment the run stopped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <unicorn/unicorn.h>

#include "CpuState.h"
#include "SimPlatform/Foundation.h"

namespace emu {

enum class FaultKind : uint8_t {
  UnmappedRead,
  UnmappedWrite,
  UnmappedFetch,
  StackOverflow,
  WriteToFlash,
  WriteToReadOnlyMemory,
  ReadOfExecuteOnlyMemory,
  FetchFromNonExecutableMemory,
  BadTrapEntry,
  UnreadableServiceArguments,
  Breakpoint,
  InvalidOpcode,
  DivideError,
  GeneralProtection,
  Interrupt,
  Halt,
  InstructionBudgetExhausted,
  RunTimeLimitExceeded,
  TooManyNotificationFirings,
  NotificationsNestedTooDeep,
  TooManyStatusCodes,
  TooMuchStatusCodeData,
  NestedGuestCall,
  TooManyArguments,
  StoppedByDebugger,
  EmulatorError,
  Count
};

// What a fault's address names.
enum class FaultRole : uint8_t {
  Access,  // the memory accessed, fetched or jumped to
  Vector,  // the interrupt or exception vector
  None,    // nothing: the address is 0
};

struct FaultKindInfo {
  FaultKind kind;
  std::string_view text;
  FaultRole role;
};

inline constexpr FaultKindInfo FaultKinds[] = {
    {FaultKind::UnmappedRead, "unmapped read", FaultRole::Access},
    {FaultKind::UnmappedWrite, "unmapped write", FaultRole::Access},
    {FaultKind::UnmappedFetch, "unmapped fetch", FaultRole::Access},
    {FaultKind::StackOverflow, "stack overflow", FaultRole::Access},  // an access in the guard below the stack
    {FaultKind::WriteToFlash, "write to flash", FaultRole::Access},
    {FaultKind::WriteToReadOnlyMemory, "write to read-only memory", FaultRole::Access},  // the GDT or the trap page
    {FaultKind::ReadOfExecuteOnlyMemory, "read of execute-only memory", FaultRole::Access},  // the trap page
    // A jump outside the image and the traps.
    {FaultKind::FetchFromNonExecutableMemory, "fetch from non-executable memory", FaultRole::Access},
    {FaultKind::BadTrapEntry, "bad trap entry", FaultRole::Access},  // a jump into the trap page between entries
    // ESP names memory that cannot be read.
    {FaultKind::UnreadableServiceArguments, "unreadable service arguments", FaultRole::Access},
    {FaultKind::Breakpoint, "breakpoint", FaultRole::Vector},
    {FaultKind::InvalidOpcode, "invalid opcode", FaultRole::Vector},
    {FaultKind::DivideError, "divide error", FaultRole::Vector},
    {FaultKind::GeneralProtection, "general protection", FaultRole::Vector},
    {FaultKind::Interrupt, "interrupt", FaultRole::Vector},
    {FaultKind::Halt, "halt", FaultRole::None},
    {FaultKind::InstructionBudgetExhausted, "instruction budget exhausted", FaultRole::None},
    {FaultKind::RunTimeLimitExceeded, "run time limit exceeded", FaultRole::None},
    {FaultKind::TooManyNotificationFirings, sim::LimitText(sim::Limit::NotificationFirings), FaultRole::None},
    {FaultKind::NotificationsNestedTooDeep, sim::LimitText(sim::Limit::NotificationNesting), FaultRole::None},
    {FaultKind::TooManyStatusCodes, sim::LimitText(sim::Limit::StatusCodes), FaultRole::None},
    {FaultKind::TooMuchStatusCodeData, sim::LimitText(sim::Limit::StatusCodeBytes), FaultRole::None},
    {FaultKind::NestedGuestCall, "nested guest call", FaultRole::None},  // a call into the guest from a service
    {FaultKind::TooManyArguments, "too many arguments", FaultRole::None},  // they do not fit on the stack
    {FaultKind::StoppedByDebugger, "stopped by the debugger", FaultRole::None},  // it killed the run
    {FaultKind::EmulatorError, "emulator error", FaultRole::None},        // Unicorn failed; the detail says how
};

constexpr bool OneRowPerKind() {
  if (std::size(FaultKinds) != size_t(FaultKind::Count)) return false;
  for (size_t index = 0; index < std::size(FaultKinds); ++index) {
    if (size_t(FaultKinds[index].kind) != index) return false;
  }
  return true;
}
static_assert(OneRowPerKind(), "every fault kind has its row, in the order of the enumeration");

constexpr const FaultKindInfo &InfoOf(FaultKind kind) { return FaultKinds[size_t(kind)]; }
constexpr std::string_view FaultText(FaultKind kind) { return InfoOf(kind).text; }

// The fault kind of a Foundation limit.
constexpr FaultKind KindOf(sim::Limit limit) {
  switch (limit) {
    case sim::Limit::NotificationFirings: return FaultKind::TooManyNotificationFirings;
    case sim::Limit::NotificationNesting: return FaultKind::NotificationsNestedTooDeep;
    case sim::Limit::StatusCodes: return FaultKind::TooManyStatusCodes;
    case sim::Limit::StatusCodeBytes:
    case sim::Limit::Count: break;
  }
  return FaultKind::TooMuchStatusCodeData;
}

constexpr bool EveryLimitHasItsKind() {
  for (size_t index = 0; index < size_t(sim::Limit::Count); ++index) {
    if (FaultText(KindOf(sim::Limit(index))) != sim::LimitText(sim::Limit(index))) return false;
  }
  return true;
}
static_assert(EveryLimitHasItsKind(), "each Foundation limit stops a run with the fault kind of its text");

struct Fault {
  Fault() = default;
  Fault(FaultKind kind, uint32_t address, uint32_t eip, std::string detail = {})
      : kind(kind), address(address), eip(eip), detail(std::move(detail)) {}

  FaultKind kind = FaultKind::EmulatorError;
  uint32_t address = 0;  // what it names is the kind's role
  // The instruction that caused it (for a fetch, the one that jumped there).
  uint32_t eip = 0;
  std::string detail;  // extra text, e.g. Unicorn's error
  // The CPU when the run stopped, with eip as above; empty when the run
  // stopped before the guest ran or the registers could not be read.
  std::optional<CpuState> registers;

  std::string_view text() const { return FaultText(kind); }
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
