// The small memory interface that platform models and listeners use: 32-bit
// guest addresses, reads and writes that fail cleanly outside mapped memory.
// The -m32 host build implements it over its own address space; the
// emulator implements it over the emulated machine's memory.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Support/LittleEndian.h"

namespace support {

using GuestAddress = uint32_t;

class GuestMemory {
 public:
  virtual ~GuestMemory() = default;
  // False, with nothing read, when any byte of the range is not readable.
  virtual bool Read(GuestAddress address, void *out, uint32_t size) const = 0;
  // False, with nothing written, when any byte of the range is not writable.
  virtual bool Write(GuestAddress address, const void *in, uint32_t size) = 0;
  // Stores size copies of value, as Write would.
  virtual bool Fill(GuestAddress address, uint8_t value, uint32_t size) {
    const std::vector<uint8_t> bytes(size, value);
    return Write(address, bytes.data(), size);
  }
};

// The little-endian 32-bit word at address; empty when any of its bytes
// cannot be read (or the word would run past 4 GiB).
inline std::optional<uint32_t> ReadWord(const GuestMemory &memory, uint64_t address) {
  uint8_t bytes[4];
  if (address > UINT32_MAX - 3 || !memory.Read(GuestAddress(address), bytes, 4)) return std::nullopt;
  return ReadLe32(bytes, 0);
}

}  // namespace support
