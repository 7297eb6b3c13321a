// Where everything lives in the emulated IA-32 machine's 4 GiB address
// space. Every region is page-aligned and none touches another, so a range
// that crosses a region boundary always runs into unmapped memory.
//
//   0x00000000  null page                 unmapped: null pointers fault
//   0x00001000  GDT                       read
//   0x00002000  service traps             execute
//   0x00060000  stack guard (64 KiB)      unmapped: a fault here is a stack overflow
//   0x00070000  stack (64 KiB)            read+write, ESP starts at 0x00080000
//   0x00100000  RAM window (64 KiB)       read+write: IDT, services table, PPIs, scratch, HOBs
//   0x01000000  bulk (4 MiB)              read+write: placed data too large for the scratch area
//   0x02000000  memory (1 MiB)            read+write: permanent memory, for InstallPeiMemory
//   0x10000000  MMIO window               the platform's MMIO ranges, as it describes them
//   0xFFF00000  flash (the image, 1 MiB)  read+execute
//
// A platform may move the RAM window (temporary RAM) and permanent memory,
// and size them, below the MMIO window apart from the rest (MemoryLayout.h).
#pragma once

#include <cstdint>

namespace emu::map {

inline constexpr uint32_t PageSize = 0x1000;

inline constexpr uint32_t GdtBase = 0x00001000;
inline constexpr uint32_t GdtSize = PageSize;

inline constexpr uint32_t TrapBase = 0x00002000;
inline constexpr uint32_t TrapSize = PageSize;

inline constexpr uint32_t StackSize = 0x10000;
inline constexpr uint32_t StackTop = 0x00080000;
inline constexpr uint32_t StackBase = StackTop - StackSize;
// The unmapped stretch right below the stack. A frame that reaches past the
// stack's lowest byte lands here first, even when it skips a page or two.
inline constexpr uint32_t GuardSize = 0x10000;
inline constexpr uint32_t GuardBase = StackBase - GuardSize;

inline constexpr uint32_t RamBase = 0x00100000;
inline constexpr uint32_t RamSize = 0x10000;

inline constexpr uint32_t BulkBase = 0x01000000;
inline constexpr uint32_t BulkSize = 0x00400000;

inline constexpr uint32_t MemoryBase = 0x02000000;
inline constexpr uint32_t MemorySize = 0x00100000;

// Where the platform's MMIO ranges may lie: nothing else is mapped there,
// and the usual devices (PCI Express configuration space, the I/O APIC,
// HPET, the local APIC) have their addresses there.
inline constexpr uint32_t MmioBase = 0x10000000;
inline constexpr uint32_t MmioLimit = 0xFFF00000;  // first byte past the window

inline constexpr uint32_t FlashBase = 0xFFF00000;
inline constexpr uint32_t FlashLimit = 0x00100000;  // largest image, in bytes

constexpr uint32_t PageAlign(uint32_t size) { return (size + PageSize - 1) & ~(PageSize - 1); }

static_assert(GuardBase >= TrapBase + TrapSize, "the guard lies above the trap page");
static_assert(StackTop < RamBase, "the stack and the RAM window do not touch");
static_assert(RamBase + RamSize < BulkBase && BulkBase + BulkSize < MemoryBase, "the bulk area touches nothing");
static_assert(MemoryBase + MemorySize < FlashBase, "permanent memory touches nothing");
static_assert(MemoryBase + MemorySize <= MmioBase && MmioLimit == FlashBase, "the MMIO window touches nothing");

}  // namespace emu::map
