/*
 * Decodes a single instruction through a Capstone handle that is opened and closed within the
 * call, so calls share no state.
 */
#include "Diagnostics/Disassembler.h"

#include <capstone/capstone.h>

namespace diagnostics {

std::optional<Instruction> Disassemble(std::span<const uint8_t> code, uint32_t address) {
  csh handle;
  if (cs_open(CS_ARCH_X86, CS_MODE_32, &handle) != CS_ERR_OK) return std::nullopt;
  cs_insn *decoded = nullptr;
  const size_t count = cs_disasm(handle, code.data(), code.size(), address, 1, &decoded);
  std::optional<Instruction> instruction;
  if (count == 1) {
    instruction = Instruction{address, std::vector<uint8_t>(decoded->bytes, decoded->bytes + decoded->size),
                              decoded->mnemonic};
    // Capstone gives mnemonic and operands apart; one without operands, such as ret, gets no
    // trailing space.
    if (decoded->op_str[0] != '\0') instruction->text += std::string(" ") + decoded->op_str;
  }
  if (decoded != nullptr) cs_free(decoded, count);
  cs_close(&handle);
  return instruction;
}

}  // namespace diagnostics
