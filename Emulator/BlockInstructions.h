// The instructions of each translated block of flash code, decoded once
// with Capstone: the engine counts a block's instructions when the block
// starts, and finds the instruction a fault or the budget stops at.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "Support/Expected.h"

namespace emu {

class BlockInstructions {
 public:
  static support::Expected<BlockInstructions> Create();

  // The start address of each instruction of the block at address whose
  // bytes are given, in order; bytes that do not decode count as one
  // instruction more, the one that cannot run.
  const std::vector<uint32_t> &Starts(uint32_t address, std::span<const uint8_t> bytes);

 private:
  struct Closer {
    void operator()(size_t *handle) const;
  };
  explicit BlockInstructions(std::unique_ptr<size_t, Closer> handle) : handle_(std::move(handle)) {}

  std::unique_ptr<size_t, Closer> handle_;  // Capstone's csh
  std::unordered_map<uint64_t, std::vector<uint32_t>> blocks_;  // by size << 32 | address
};

}  // namespace emu
