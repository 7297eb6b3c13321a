#include "Diagnostics/FaultReport.h"

#include "Support/GuestMemory.h"

namespace diagnostics {
namespace {

// The instruction's bytes: as many of the 15 an instruction may take as can
// be read before a boundary of readable memory.
std::optional<Instruction> InstructionAt(uint32_t eip, const support::GuestMemory &memory) {
  uint8_t bytes[MaxInstructionBytes];
  for (uint32_t size = MaxInstructionBytes; size > 0; --size) {
    if (memory.Read(eip, bytes, size)) return Disassemble(std::span(bytes, size), eip);
  }
  return std::nullopt;
}

// A return address follows a call: some instruction of 2 to 7 bytes (the
// lengths of call rel32 and of call r/m32) ends right there and is a call.
std::optional<Instruction> CallBefore(uint32_t address, const support::GuestMemory &memory) {
  for (uint32_t length = 2; length <= 7; ++length) {
    uint8_t bytes[7];
    if (address < length || !memory.Read(address - length, bytes, length)) continue;
    auto instruction = Disassemble(std::span(bytes, length), address - length);
    if (instruction && instruction->bytes.size() == length && instruction->text.starts_with("call")) return instruction;
  }
  return std::nullopt;
}

}  // namespace

FaultDetails Examine(const emu::Fault &fault, const support::GuestMemory &memory, const LoadedImage &image) {
  FaultDetails details;
  details.fault = fault;
  if (fault.eip) {
    details.eip = image.Locate(*fault.eip);
    // Inside a service, eip is the return address of the call that entered it.
    details.instruction = fault.service ? CallBefore(*fault.eip, memory) : InstructionAt(*fault.eip, memory);
  }
  if (emu::InfoOf(fault.kind).role == emu::FaultRole::Access) details.address = image.Locate(fault.address);
  if (!fault.registers) return details;
  for (uint32_t index = 0; index < StackWordsShown + StackWordsSearched; ++index) {
    const uint64_t at = uint64_t(fault.registers->esp) + 4 * index;
    const std::optional<uint32_t> value = support::ReadWord(memory, at);
    if (!value) break;
    StackWord word;
    word.address = uint32_t(at);
    word.value = *value;
    word.target = image.Locate(word.value);
    word.returnAddress = image.InCode(word.value) && CallBefore(word.value, memory).has_value();
    if (index < StackWordsShown) {
      details.stack.push_back(std::move(word));
    } else if (word.returnAddress) {
      details.callers.push_back(std::move(word));
    }
  }
  return details;
}

}  // namespace diagnostics
