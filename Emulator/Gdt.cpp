/*
 * Builds the descriptor table at compile time, copies it into a guest page and points the CPU at
 * it. Fill has to run, and the page be mapped at base, before Load, because loading a segment
 * register reads its descriptor from guest memory.
 */
#include "Emulator/Gdt.h"

namespace emu::gdt {
namespace {

// Access bytes: present, DPL 0, code or data segment, with the accessed bit
// already set so that loading a selector never writes to the read-only GDT.
constexpr uint8_t CodeAccess = 0x9B;  // execute/read
constexpr uint8_t DataAccess = 0x93;  // read/write
constexpr uint8_t FlatFlags = 0xC;    // 4 KiB granularity, 32-bit

// The format splits both numbers: the limit goes to bits 0-15 and 48-51, the base to bits 16-39
// and 56-63. With FlatFlags the limit counts 4 KiB units, so 0xFFFFF spans 0x100000 * 4 KiB = 4
// GiB.
constexpr uint64_t Descriptor(uint32_t base, uint32_t limit, uint8_t access, uint8_t flags) {
  uint64_t descriptor = limit & 0xFFFFu;
  descriptor |= uint64_t(base & 0xFFFFFFu) << 16;
  descriptor |= uint64_t(access) << 40;
  descriptor |= uint64_t((limit >> 16) & 0xFu) << 48;
  descriptor |= uint64_t(flags & 0xFu) << 52;
  descriptor |= uint64_t(base >> 24) << 56;
  return descriptor;
}

constexpr uint64_t Table[EntryCount] = {
    0,
    Descriptor(0, 0xFFFFF, CodeAccess, FlatFlags),
    Descriptor(0, 0xFFFFF, DataAccess, FlatFlags),
};
static_assert(Table[CodeSelector / 8] == 0x00CF9B000000FFFFull);
static_assert(Table[DataSelector / 8] == 0x00CF93000000FFFFull);

}  // namespace

void Fill(std::span<uint8_t> page) {
  for (uint32_t index = 0; index < EntryCount; ++index) {
    // Low byte first, as x86 reads it: the code descriptor becomes FF FF 00 00 00 9B CF 00. page
    // must hold at least 24 bytes.
    for (int byte = 0; byte < 8; ++byte) page[8 * index + byte] = uint8_t(Table[index] >> (8 * byte));
  }
}

Done Load(uc_engine *uc, uint32_t base) {
  uc_x86_mmr gdtr{};
  gdtr.base = base;
  // GDTR takes the offset of the table's last byte, 23 for three entries.
  gdtr.limit = EntryCount * 8 - 1;
  SUPPORT_TRY(Check(uc_reg_write(uc, UC_X86_REG_GDTR, &gdtr), "load GDTR"));
  const struct {
    int reg;
    uint32_t selector;
    const char *what;
  } segments[] = {
      {UC_X86_REG_CS, CodeSelector, "load CS"}, {UC_X86_REG_SS, DataSelector, "load SS"},
      {UC_X86_REG_DS, DataSelector, "load DS"}, {UC_X86_REG_ES, DataSelector, "load ES"},
      {UC_X86_REG_FS, DataSelector, "load FS"}, {UC_X86_REG_GS, DataSelector, "load GS"},
  };
  for (const auto &segment : segments) {
    SUPPORT_TRY(Check(uc_reg_write(uc, segment.reg, &segment.selector), segment.what));
  }
  return support::Ok();
}

}  // namespace emu::gdt
