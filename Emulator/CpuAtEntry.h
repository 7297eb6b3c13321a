// The processor state a PEIM finds on entry, as the UEFI specification
// gives for IA-32: x87 control word 0x027F (all exceptions masked, 53-bit
// precision, round to nearest), MXCSR 0x1F80 (SSE exceptions masked), and
// CR0/CR4 set so that x87 and SSE instructions run natively. DF is cleared
// by each call's EFLAGS; stack, GDT and IDT are set up elsewhere.
#pragma once

#include <cstdint>

#include "Emulator/Unicorn.h"

namespace emu::cpu {

inline constexpr uint16_t EntryFpuControlWord = 0x027F;
inline constexpr uint32_t EntryMxcsr = 0x1F80;

// CR0: protection on, MP and NE set (x87 errors as #MF, WAIT checks TS),
// EM and TS clear so that x87, MMX and SSE code does not trap.
inline constexpr uint32_t Cr0Pe = 1u << 0, Cr0Mp = 1u << 1, Cr0Em = 1u << 2, Cr0Ts = 1u << 3, Cr0Ne = 1u << 5;
// CR4: OSFXSR (FXSAVE/FXRSTOR and SSE enabled) and OSXMMEXCPT (SIMD
// exceptions as #XM), which SSE code built for PEI needs.
inline constexpr uint32_t Cr4Osfxsr = 1u << 9, Cr4Osxmmexcpt = 1u << 10;

// Writes CR0, CR4, the x87 control word and MXCSR.
Done Load(uc_engine *uc);

}  // namespace emu::cpu
