/*
 * Splits a block's bytes into instruction starts and picks out the port and MSR instructions among
 * them. Create opens the one Capstone handle that Decode then uses for each block it has not met
 * before; results stay in blocks_ for the object's lifetime.
 */
#include "Emulator/BlockInstructions.h"

#include <capstone/capstone.h>

#include <optional>

namespace emu {

static_assert(sizeof(csh) == sizeof(size_t));

void BlockInstructions::Closer::operator()(size_t *handle) const {
  cs_close(handle);
  delete handle;
}

support::Expected<BlockInstructions> BlockInstructions::Create() {
  // Held without Closer until cs_open succeeds, so a failed open frees the memory but closes
  // nothing.
  auto handle = std::make_unique<size_t>();
  if (cs_open(CS_ARCH_X86, CS_MODE_32, handle.get()) != CS_ERR_OK) {
    return support::Fail("open the IA-32 disassembler");
  }
  return BlockInstructions(std::unique_ptr<size_t, Closer>(handle.release()));
}

namespace {

std::optional<DeviceInstruction::Kind> DeviceKind(unsigned id) {
  using Kind = DeviceInstruction::Kind;
  switch (id) {
    case X86_INS_IN:
    case X86_INS_INSB:
    case X86_INS_INSW:
    case X86_INS_INSD:
    case X86_INS_OUT:
    case X86_INS_OUTSB:
    case X86_INS_OUTSW:
    case X86_INS_OUTSD: return Kind::Port;
    case X86_INS_RDMSR: return Kind::Rdmsr;
    case X86_INS_WRMSR: return Kind::Wrmsr;
    default: return std::nullopt;
  }
}

}  // namespace

const BlockInstructions::Block &BlockInstructions::Decode(uint32_t address, std::span<const uint8_t> bytes) {
  // For 0x20 bytes at 0xFFFF0000 the key is 0x20FFFF0000. The contents are not part of it, so they
  // must not change for a given address and size.
  const uint64_t key = uint64_t(bytes.size()) << 32 | address;
  if (const auto found = blocks_.find(key); found != blocks_.end()) return found->second;

  Block block;
  std::vector<uint32_t> &starts = block.starts;
  const uint8_t *code = bytes.data();
  size_t left = bytes.size();
  uint64_t at = address;
  cs_insn *instruction = cs_malloc(*handle_);
  while (left != 0 && instruction != nullptr && cs_disasm_iter(*handle_, &code, &left, &at, instruction)) {
    starts.push_back(uint32_t(instruction->address));
    if (const auto kind = DeviceKind(instruction->id)) {
      block.devices.push_back({uint32_t(instruction->address), uint8_t(instruction->size), *kind});
    }
  }
  if (instruction != nullptr) cs_free(instruction, 1);
  // cs_disasm_iter moves at past each decoded instruction, so here it is the first byte that did
  // not decode. An empty block also gets its own address, so starts is never empty.
  if (left != 0 || starts.empty()) starts.push_back(uint32_t(at));
  return blocks_.emplace(key, std::move(block)).first->second;
}

}  // namespace emu
