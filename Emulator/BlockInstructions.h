// The instructions of each translated block of flash code, decoded once
// with Capstone: the engine counts a block's instructions when the block
// starts, finds the instruction a fault or the budget stops at, and hooks
// the instructions that reach the device model (IN, OUT, INS, OUTS,
// RDMSR, WRMSR).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "Support/Expected.h"

namespace emu {

// An instruction that reaches the device model; the port ones through
// Unicorn's IN and OUT hooks, the MSR ones only through the engine.
struct DeviceInstruction {
  enum class Kind : uint8_t { Port, Rdmsr, Wrmsr };
  uint32_t address;
  uint8_t size;
  Kind kind;
};

class BlockInstructions {
 public:
  static support::Expected<BlockInstructions> Create();

  struct Block {
    // The start address of each instruction, in order; bytes that do not
    // decode count as one instruction more, the one that cannot run.
    std::vector<uint32_t> starts;
    std::vector<DeviceInstruction> devices;  // in order
  };
  // The block at address whose bytes are given.
  const Block &Decode(uint32_t address, std::span<const uint8_t> bytes);
  const std::vector<uint32_t> &Starts(uint32_t address, std::span<const uint8_t> bytes) {
    return Decode(address, bytes).starts;
  }

 private:
  struct Closer {
    void operator()(size_t *handle) const;
  };
  explicit BlockInstructions(std::unique_ptr<size_t, Closer> handle) : handle_(std::move(handle)) {}

  std::unique_ptr<size_t, Closer> handle_;  // Capstone's csh
  std::unordered_map<uint64_t, Block> blocks_;  // by size << 32 | address
};

}  // namespace emu
