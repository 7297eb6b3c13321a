// Where the emulated machine's temporary RAM and permanent memory lie: the
// memory map's places unless a platform moves them, each on whole pages
// (Unicorn maps no less) and apart from every other region of the machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Emulator/MemoryMap.h"

namespace emu {

struct MemoryLayout {
  // Temporary RAM: the Foundation's window (the services table, the IDT,
  // the platform's PPIs, its scratch area, and the HOB list and the pages
  // handed out until permanent memory is installed).
  uint32_t ramBase = map::RamBase;
  uint32_t ramSize = map::RamSize;
  // Permanent memory, which InstallPeiMemory may install; none when its
  // size is 0.
  uint32_t memoryBase = map::MemoryBase;
  uint32_t memorySize = map::MemorySize;
};

// The bounds of each: temporary RAM holds at least the Foundation's tables
// and a HOB list; the host backs every byte of both. Both lie below the
// MMIO window, where the platform's devices are.
inline constexpr uint32_t MinRamSize = 0x5000;
inline constexpr uint32_t MaxRamSize = 16u << 20;
inline constexpr uint32_t MaxMemorySize = 32u << 20;

// What is wrong with a layout, in one line: in the temporary RAM (else the
// permanent memory), its size (else its place).
struct LayoutProblem {
  bool ram = true;
  bool size = false;
  std::string text;
};
// None when the layout is sound.
std::optional<LayoutProblem> CheckLayout(const MemoryLayout &layout);

}  // namespace emu
