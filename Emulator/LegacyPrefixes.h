// IA-32's legacy prefixes (segment overrides, operand and address size,
// lock, repeat) stand before an opcode without changing which instruction
// it is: code that recognises an instruction by its opcode looks past them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>

namespace emu {

inline constexpr uint8_t LegacyPrefixes[] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3};

// The longest instruction IA-32 decodes, prefixes included.
inline constexpr uint32_t MaxInstructionBytes = 15;

// The offset of the first byte at or after at that is no legacy prefix
// (code.size() when none is).
constexpr size_t PastLegacyPrefixes(std::span<const uint8_t> code, size_t at = 0) {
  while (at < code.size() && std::find(std::begin(LegacyPrefixes), std::end(LegacyPrefixes), code[at]) !=
                                 std::end(LegacyPrefixes)) {
    ++at;
  }
  return at;
}

}  // namespace emu
