/*
 * Converts between service numbers and trap page addresses, and fills that page's bytes.
 */
#include "Emulator/Traps.h"

#include <algorithm>

namespace emu::traps {

std::optional<sim::Service> ServiceAt(uint32_t address) {
  // With a stride of 16, 0x2020 is service 2 but 0x2021 is none; the return and resume traps are
  // excluded.
  if (address < map::TrapBase || address >= ReturnTrap || (address - map::TrapBase) % EntryStride != 0) {
    return std::nullopt;
  }
  return sim::Service((address - map::TrapBase) / EntryStride);
}

void Fill(std::span<uint8_t> page) {
  std::fill(page.begin(), page.end(), Int3);
  // The bound is inclusive, so page must reach ResumeTrap's offset.
  for (uint32_t entry = map::TrapBase; entry <= ResumeTrap; entry += EntryStride) page[entry - map::TrapBase] = Ret;
}

std::array<support::GuestAddress, sim::ServiceCount> Entries() {
  std::array<support::GuestAddress, sim::ServiceCount> entries{};
  for (size_t index = 0; index < sim::ServiceCount; ++index) entries[index] = EntryOf(sim::Service(index));
  return entries;
}

}  // namespace emu::traps
