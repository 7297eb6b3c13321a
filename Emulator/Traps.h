// The trap page: one entry per Foundation service and one return trap. Each
// entry is a `ret` (0xC3). A code hook on the page serves the service before
// the `ret` runs, with EAX set to its status, so control goes back to the
// caller, which removes the arguments as cdecl wants. Guest calls return to
// the return trap, where the hook stops the run before its `ret`.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "MemoryMap.h"
#include "SimPlatform/Foundation.h"

namespace emu::traps {

inline constexpr uint32_t EntryStride = 16;
inline constexpr uint8_t Ret = 0xC3;
inline constexpr uint8_t Int3 = 0xCC;  // every byte that is not an entry

constexpr uint32_t EntryOf(sim::Service service) { return map::TrapBase + EntryStride * uint32_t(service); }
inline constexpr uint32_t ReturnTrap = map::TrapBase + EntryStride * uint32_t(sim::ServiceCount);
// Unicorn wants an address at which a run ends. Stopping at the return trap
// from the hook instead keeps that block translated across runs; this exit,
// the page's last byte, is no entry, so reaching it means a stray jump.
inline constexpr uint32_t RunExit = map::TrapBase + map::TrapSize - 1;
static_assert(ReturnTrap < RunExit);

// The service whose entry is at address, if any.
std::optional<sim::Service> ServiceAt(uint32_t address);

// Writes the entries and the return trap into the page's host bytes.
void Fill(std::span<uint8_t> page);

// The services table and the variable PPI point at these entries.
std::array<support::GuestAddress, sim::ServiceCount> Entries();

}  // namespace emu::traps
