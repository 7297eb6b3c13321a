// The IA-32 registers of the emulated CPU, in the order of GDB's i386
// register set, and their EFLAGS bits.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "Support/Expected.h"
#include "Emulator/Unicorn.h"

namespace emu {

struct CpuState {
  uint32_t eax = 0, ecx = 0, edx = 0, ebx = 0, esp = 0, ebp = 0, esi = 0, edi = 0;
  uint32_t eip = 0, eflags = 0;
  uint32_t cs = 0, ss = 0, ds = 0, es = 0, fs = 0, gs = 0;
};

struct RegisterInfo {
  std::string_view name;
  uint32_t CpuState::*value;
  int unicornId;
};

// Every register of CpuState, in GDB's i386 order.
inline constexpr std::array<RegisterInfo, 16> Registers = {{
    {"eax", &CpuState::eax, UC_X86_REG_EAX},
    {"ecx", &CpuState::ecx, UC_X86_REG_ECX},
    {"edx", &CpuState::edx, UC_X86_REG_EDX},
    {"ebx", &CpuState::ebx, UC_X86_REG_EBX},
    {"esp", &CpuState::esp, UC_X86_REG_ESP},
    {"ebp", &CpuState::ebp, UC_X86_REG_EBP},
    {"esi", &CpuState::esi, UC_X86_REG_ESI},
    {"edi", &CpuState::edi, UC_X86_REG_EDI},
    {"eip", &CpuState::eip, UC_X86_REG_EIP},
    {"eflags", &CpuState::eflags, UC_X86_REG_EFLAGS},
    {"cs", &CpuState::cs, UC_X86_REG_CS},
    {"ss", &CpuState::ss, UC_X86_REG_SS},
    {"ds", &CpuState::ds, UC_X86_REG_DS},
    {"es", &CpuState::es, UC_X86_REG_ES},
    {"fs", &CpuState::fs, UC_X86_REG_FS},
    {"gs", &CpuState::gs, UC_X86_REG_GS},
}};

// The status flags and the control flags a reader of a fault looks at.
struct FlagInfo {
  std::string_view name;
  uint32_t mask;
};
inline constexpr FlagInfo EflagsBits[] = {
    {"CF", 1u << 0},  {"PF", 1u << 2},  {"AF", 1u << 4},  {"ZF", 1u << 6},  {"SF", 1u << 7},
    {"TF", 1u << 8},  {"IF", 1u << 9},  {"DF", 1u << 10}, {"OF", 1u << 11},
};

// The names of the flags set in eflags, in bit order, e.g. "PF ZF".
inline std::string EflagsText(uint32_t eflags) {
  std::string text;
  for (const FlagInfo &flag : EflagsBits) {
    if ((eflags & flag.mask) == 0) continue;
    if (!text.empty()) text += ' ';
    text += flag.name;
  }
  return text;
}

// Reads every register in one call.
support::Expected<CpuState> ReadCpuState(uc_engine *uc);

}  // namespace emu
