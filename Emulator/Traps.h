// The trap page: one entry per Foundation service, a return trap and a
// resume trap. Each entry is a `ret` (0xC3). A code hook on the page serves
// the service before the `ret` runs, with EAX set to its status, so control
// goes back to the caller, which removes the arguments as cdecl wants. Guest
// calls return to the return trap, where the hook stops the run before its
// `ret`. A callback that a service runs from within returns to the resume
// trap, where the hook runs the service's next callback or finishes the
// service.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "Emulator/MemoryMap.h"
#include "SimPlatform/Foundation.h"

namespace emu::traps {

inline constexpr uint32_t EntryStride = 16;
inline constexpr uint8_t Ret = 0xC3;
inline constexpr uint8_t Int3 = 0xCC;  // every byte that is not an entry

constexpr uint32_t EntryOf(sim::Service service) { return map::TrapBase + EntryStride * uint32_t(service); }
inline constexpr uint32_t ReturnTrap = map::TrapBase + EntryStride * uint32_t(sim::ServiceCount);
inline constexpr uint32_t ResumeTrap = ReturnTrap + EntryStride;
// Unicorn wants an address at which a run ends. Stopping at the return trap
// from the hook instead keeps that block translated across runs; this exit,
// the page's last byte, is no entry, so reaching it means a stray jump.
inline constexpr uint32_t RunExit = map::TrapBase + map::TrapSize - 1;
static_assert(ResumeTrap < RunExit);

// The service whose entry is at address, if any.
std::optional<sim::Service> ServiceAt(uint32_t address);

// Writes the entries and the return trap into the page's host bytes.
void Fill(std::span<uint8_t> page);

// The services table and the variable PPI point at these entries.
std::array<support::GuestAddress, sim::ServiceCount> Entries();

}  // namespace emu::traps
