// One IA-32 instruction decoded from guest bytes, as a debugger shows it
// (Capstone, Intel syntax).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace diagnostics {

struct Instruction {
  uint32_t address = 0;
  std::vector<uint8_t> bytes;
  std::string text;  // "mov dword ptr [eax], ecx"
};

// The longest IA-32 instruction, in bytes.
inline constexpr uint32_t MaxInstructionBytes = 15;

// The first instruction of code, which lies at address; empty when the
// bytes are no valid instruction.
std::optional<Instruction> Disassemble(std::span<const uint8_t> code, uint32_t address);

}  // namespace diagnostics
