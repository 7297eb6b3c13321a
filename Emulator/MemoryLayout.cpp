/*
 * Checks a proposed layout in two passes and returns at the first problem found, so one call
 * reports at most one. The first pass tests each movable region alone: the alignment of its base,
 * then of its size, then the size's bounds. The second compares them with the fixed regions, and
 * finally with each other.
 */
#include "Emulator/MemoryLayout.h"

#include "Support/HexText.h"

namespace emu {
namespace {

struct Range {
  const char *name;
  // 64 bits wide, so that base plus size cannot wrap: the last fixed range ends at exactly 1 <<
  // 32.
  uint64_t base;
  uint64_t size;
};

std::string Describe(const Range &range) {
  return std::string(range.name) + " " + support::Hex32(uint32_t(range.base)) + " (" + std::to_string(range.size) +
         " bytes)";
}

// Overlapping or touching: regions keep a gap, so that an access running
// off one always lands in unmapped memory.
bool Meet(const Range &a, const Range &b) { return a.base <= b.base + b.size && b.base <= a.base + a.size; }

}  // namespace

std::optional<LayoutProblem> CheckLayout(const MemoryLayout &layout) {
  const Range ram{"temporary RAM", layout.ramBase, layout.ramSize};
  const Range memory{"permanent memory", layout.memoryBase, layout.memorySize};
  const struct {
    const Range &range;
    bool ram;
    uint32_t least, most;
  } movable[] = {{ram, true, MinRamSize, MaxRamSize}, {memory, false, 0, MaxMemorySize}};
  for (const auto &each : movable) {
    const Range &range = each.range;
    const std::string pages = " does not lie on whole " + std::to_string(map::PageSize) + "-byte pages";
    if (range.base % map::PageSize != 0) return LayoutProblem{each.ram, false, Describe(range) + pages};
    if (range.size % map::PageSize != 0) return LayoutProblem{each.ram, true, Describe(range) + pages};
    // A permanent memory of size 0 passes, as its least is 0, but its base must still be
    // page-aligned.
    if (range.size < each.least || range.size > each.most) {
      return LayoutProblem{each.ram, true, Describe(range) + ": its size must lie in " + std::to_string(each.least) +
                                               ".." + std::to_string(each.most) + " bytes"};
    }
  }
  // What the machine maps besides, and what stays unmapped: the null page,
  // the guard below the stack, and from the MMIO window up.
  const Range fixed[] = {
      {"the null page", 0, map::PageSize},
      {"the GDT", map::GdtBase, map::GdtSize},
      {"the trap page", map::TrapBase, map::TrapSize},
      {"the stack and its guard", map::GuardBase, map::StackTop - map::GuardBase},
      {"the bulk area", map::BulkBase, map::BulkSize},
      {"the MMIO window and flash", map::MmioBase, (uint64_t(1) << 32) - map::MmioBase},
  };
  for (const auto &each : movable) {
    if (each.range.size == 0) continue;
    for (const Range &other : fixed) {
      // RAM at 0x80000 is refused, for example: the guard and stack take 0x20000 bytes from
      // 0x60000 and so end exactly there.
      if (Meet(each.range, other)) {
        return LayoutProblem{each.ram, false, Describe(each.range) + " overlaps or touches " + Describe(other)};
      }
    }
  }
  // A clash between the two is reported as permanent memory's place, not the RAM's.
  if (memory.size != 0 && Meet(ram, memory)) {
    return LayoutProblem{false, false, Describe(memory) + " overlaps or touches " + Describe(ram)};
  }
  return std::nullopt;
}

}  // namespace emu
