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

#include "Emulator/CpuState.h"
#include "SimPlatform/Foundation.h"
#include "Support/EnumTable.h"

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
  ServiceFault,
  DeviceFault,
  SystemReset,
  MemoryNotInstalled,
  PlatformSetupFailed,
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
  std::optional<sim::Limit> limit = std::nullopt;  // the Foundation's limit a run stopped at
};

// The row of a fault kind that is a Foundation limit: its text is the limit's.
constexpr FaultKindInfo LimitKind(FaultKind kind, sim::Limit limit) {
  return {kind, sim::LimitText(limit), FaultRole::None, limit};
}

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
    LimitKind(FaultKind::TooManyNotificationFirings, sim::Limit::NotificationFirings),
    LimitKind(FaultKind::NotificationsNestedTooDeep, sim::Limit::NotificationNesting),
    LimitKind(FaultKind::TooManyStatusCodes, sim::Limit::StatusCodes),
    LimitKind(FaultKind::TooMuchStatusCodeData, sim::Limit::StatusCodeBytes),
    // A service the platform cannot serve, or whose arguments name memory it
    // cannot reach; the detail starts with the service's PI name.
    {FaultKind::ServiceFault, "service fault", FaultRole::None},
    // An IN, OUT, MMIO load or store, RDMSR, WRMSR or CPUID the platform
    // does not describe; the detail names the instruction and the access.
    {FaultKind::DeviceFault, "device fault", FaultRole::None},
    // ResetSystem or ResetSystem2: the detail gives the reset asked for.
    {FaultKind::SystemReset, "system reset", FaultRole::None},
    // Dispatch ended without InstallPeiMemory on a platform that expects it.
    {FaultKind::MemoryNotInstalled, "permanent memory not installed", FaultRole::None},
    // A HOB the platform builds before dispatch did not fit: nothing ran.
    {FaultKind::PlatformSetupFailed, "platform setup failed", FaultRole::None},
    {FaultKind::NestedGuestCall, "nested guest call", FaultRole::None},  // a call into the guest from a service
    {FaultKind::TooManyArguments, "too many arguments", FaultRole::None},  // they do not fit on the stack
    {FaultKind::StoppedByDebugger, "stopped by the debugger", FaultRole::None},  // it killed the run
    {FaultKind::EmulatorError, "emulator error", FaultRole::None},        // Unicorn failed; the detail says how
};

static_assert(support::OneRowEach(FaultKinds, &FaultKindInfo::kind),
              "every fault kind has its row, in the order of the enumeration");

constexpr const FaultKindInfo &InfoOf(FaultKind kind) { return FaultKinds[size_t(kind)]; }
constexpr std::string_view FaultText(FaultKind kind) { return InfoOf(kind).text; }

// The fault kind a Foundation stop ends a run with.
constexpr FaultKind KindOf(const sim::RunStop &stop);

// The fault kind of a Foundation limit: the row that names it.
constexpr FaultKind KindOf(sim::Limit limit) {
  for (const FaultKindInfo &info : FaultKinds) {
    if (info.limit == limit) return info.kind;
  }
  return FaultKind::EmulatorError;
}

constexpr bool EveryLimitHasOneKind() {
  for (size_t index = 0; index < size_t(sim::Limit::Count); ++index) {
    size_t rows = 0;
    for (const FaultKindInfo &info : FaultKinds) rows += info.limit == sim::Limit(index) ? 1 : 0;
    if (rows != 1) return false;
  }
  return true;
}
static_assert(EveryLimitHasOneKind(), "each Foundation limit stops a run with a fault kind of its own");

constexpr FaultKind KindOf(const sim::RunStop &stop) {
  switch (stop.cause) {
    case sim::StopCause::Limit: return KindOf(stop.limit);
    case sim::StopCause::ServiceFault: return FaultKind::ServiceFault;
    case sim::StopCause::DeviceFault: return FaultKind::DeviceFault;
    case sim::StopCause::Reset: return FaultKind::SystemReset;
    case sim::StopCause::MemoryNotInstalled: return FaultKind::MemoryNotInstalled;
    case sim::StopCause::SetupFailed: return FaultKind::PlatformSetupFailed;
  }
  return FaultKind::EmulatorError;
}
static_assert(FaultText(FaultKind::ServiceFault) == sim::StopText(sim::StopCause::ServiceFault) &&
              FaultText(FaultKind::DeviceFault) == sim::StopText(sim::StopCause::DeviceFault) &&
              FaultText(FaultKind::SystemReset) == sim::StopText(sim::StopCause::Reset) &&
              FaultText(FaultKind::MemoryNotInstalled) == sim::StopText(sim::StopCause::MemoryNotInstalled) &&
              FaultText(FaultKind::PlatformSetupFailed) == sim::StopText(sim::StopCause::SetupFailed));

struct Fault {
  Fault() = default;
  Fault(FaultKind kind, uint32_t address, std::optional<uint32_t> eip, std::string detail = {})
      : kind(kind), address(address), eip(eip), detail(std::move(detail)) {}

  FaultKind kind = FaultKind::EmulatorError;
  uint32_t address = 0;  // what it names is the kind's role
  // The instruction that caused it (for a fetch, the one that jumped there)
  // or that the run stopped at. Empty when no guest instruction did: the
  // platform ended the run between guest calls (dispatch over without
  // permanent memory, a limit reached as it fired a notification), or the
  // machine failed before the call began.
  // For a stop inside a service the guest called (the platform's, a call
  // into the guest from the service, arguments that cannot be read), the
  // guest's call site instead: the return address its call pushed, since
  // the service's entry is the platform's trap, not guest code; empty when
  // that cannot be read.
  std::optional<uint32_t> eip;
  // That service (a service fault, a reset, a limit it reached); registers
  // then hold the CPU at its entry.
  std::optional<sim::Service> service;
  std::string detail;  // extra text, e.g. Unicorn's error
  // The CPU when the run stopped, with eip as above; empty when the run
  // stopped outside a guest call or the registers could not be read.
  std::optional<CpuState> registers;

  std::string_view text() const { return FaultText(kind); }
  // One line, e.g. "write to flash at 0xfff00210 (eip 0xfff00200)"; with
  // no eip, no "(eip ...)"; inside a service, "(CopyMem called from
  // 0xfff00236)", or "(CopyMem, call site unknown)" when its return
  // address cannot be read.
  std::string Describe() const;
};

// The fault for an invalid memory access Unicorn reports to a hook.
Fault MemoryFault(uc_mem_type type, uint32_t address, uint32_t eip, bool inFlash, bool inGuard);

// The fault for an interrupt or exception vector raised by the guest.
Fault InterruptFault(uint32_t vector, uint32_t eip);

// The fault for a run that Unicorn ended with an error no hook recorded.
Fault RunFault(uc_err error, uint32_t eip);

}  // namespace emu
