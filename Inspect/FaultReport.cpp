/*
 * Turns a raw emulator fault into details a report can show. Examine resolves addresses through
 * the loaded image, decodes the faulting instruction from guest memory and then walks the stack
 * upwards from esp. What cannot be read is left out, so a partial result is normal.
 */
#include "FaultReport.h"

#include "Support/LittleEndian.h"

namespace inspect {
namespace {

// The instruction's bytes: as many of the 15 an instruction may take as can
// be read before a boundary of readable memory.
std::optional<Instruction> InstructionAt(uint32_t eip, const support::GuestMemory &memory) {
  uint8_t bytes[MaxInstructionBytes];
  // With 5 readable bytes left, sizes 15 to 6 fail and the decoder gets 5.
  for (uint32_t size = MaxInstructionBytes; size > 0; --size) {
    if (memory.Read(eip, bytes, size)) return Disassemble(std::span(bytes, size), eip);
  }
  return std::nullopt;
}

}  // namespace

FaultDetails Examine(const emu::Fault &fault, const support::GuestMemory &memory, const LoadedImage &image) {
  FaultDetails details;
  details.fault = fault;
  details.eip = image.Locate(fault.eip);
  if (emu::InfoOf(fault.kind).role == emu::FaultRole::Access) details.address = image.Locate(fault.address);
  details.instruction = InstructionAt(fault.eip, memory);
  if (!fault.registers) return details;
  for (uint32_t index = 0; index < StackWordsShown + StackWordsSearched; ++index) {
    // The sum is 64-bit so that it cannot wrap: esp 0xFFFFFFFC with index 1 gives 0x100000000,
    // which ends the walk, not address 0.
    const uint64_t at = uint64_t(fault.registers->esp) + 4 * index;
    uint8_t bytes[4];
    if (at > UINT32_MAX - 3 || !memory.Read(uint32_t(at), bytes, 4)) break;
    StackWord word;
    word.address = uint32_t(at);
    word.value = *support::ReadLe32(bytes, 0);
    word.target = image.Locate(word.value);
    word.returnAddress = image.InCode(word.value);
    if (index < StackWordsShown) {
      details.stack.push_back(std::move(word));
    } else if (word.returnAddress) {
      // Past the shown words, only values that point into code are kept.
      details.callers.push_back(std::move(word));
    }
  }
  return details;
}

}  // namespace inspect
