// The packed argument list of a debug record: 4- and 8-byte little-endian
// values back to back, in the order the format consumes them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "Decoder/LittleEndian.h"

namespace decoder {

class PackedArguments {
 public:
  explicit PackedArguments(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  // The next value of size bytes; empty when the list holds too few. After
  // one value is missing every later one is too: the values behind it can no
  // longer be placed.
  std::optional<uint64_t> Take(size_t size) {
    if (exhausted_) {
      return std::nullopt;
    }
    auto value = ReadLe(bytes_, offset_, size);
    if (!value) {
      exhausted_ = true;
      return std::nullopt;
    }
    offset_ += size;
    return value;
  }

  // Bytes taken so far.
  size_t taken() const { return offset_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t offset_ = 0;
  bool exhausted_ = false;
};

}  // namespace decoder
