// Flat 32-bit protected mode: a GDT with one code and one data descriptor,
// both base 0 and limit 4 GiB at privilege level 0, loaded into GDTR before
// any segment register names them.
#pragma once

#include <cstdint>
#include <span>

#include "Emulator/Unicorn.h"

namespace emu::gdt {

inline constexpr uint16_t CodeSelector = 0x08;
inline constexpr uint16_t DataSelector = 0x10;
inline constexpr uint32_t EntryCount = 3;  // null, code, data

// Writes the descriptors into the GDT page's host bytes.
void Fill(std::span<uint8_t> page);

// Loads GDTR with the page at base, then CS, SS, DS, ES, FS and GS.
Done Load(uc_engine *uc, uint32_t base);

}  // namespace emu::gdt
