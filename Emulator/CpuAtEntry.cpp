/*
 * Sets the control registers, x87 control word and MXCSR through Unicorn, one after another.
 */
#include "Emulator/CpuAtEntry.h"

namespace emu::cpu {

Done Load(uc_engine *uc) {
  uint32_t cr0 = 0;
  SUPPORT_TRY(Check(uc_reg_read(uc, UC_X86_REG_CR0, &cr0), "read CR0"));
  // CR0, like CR4 below, is read and merged so that bits not named here keep their values; the x87
  // control word and MXCSR are replaced whole.
  cr0 = (cr0 | Cr0Pe | Cr0Mp | Cr0Ne) & ~(Cr0Em | Cr0Ts);
  SUPPORT_TRY(Check(uc_reg_write(uc, UC_X86_REG_CR0, &cr0), "set CR0"));
  uint32_t cr4 = 0;
  SUPPORT_TRY(Check(uc_reg_read(uc, UC_X86_REG_CR4, &cr4), "read CR4"));
  cr4 |= Cr4Osfxsr | Cr4Osxmmexcpt;
  SUPPORT_TRY(Check(uc_reg_write(uc, UC_X86_REG_CR4, &cr4), "set CR4"));
  // Unicorn reads and writes the control word as a 16-bit value.
  const uint16_t fcw = EntryFpuControlWord;
  SUPPORT_TRY(Check(uc_reg_write(uc, UC_X86_REG_FPCW, &fcw), "set the x87 control word"));
  const uint32_t mxcsr = EntryMxcsr;
  return Check(uc_reg_write(uc, UC_X86_REG_MXCSR, &mxcsr), "set MXCSR");
}

}  // namespace emu::cpu
