// Bounded little-endian reads from record bytes: empty when the value does
// not lie wholly inside the bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace decoder {

inline std::optional<uint64_t> ReadLe(std::span<const uint8_t> bytes, size_t offset, size_t width) {
  if (offset > bytes.size() || bytes.size() - offset < width) {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    value |= uint64_t(bytes[offset + i]) << (8 * i);
  }
  return value;
}

inline std::optional<uint16_t> ReadLe16(std::span<const uint8_t> bytes, size_t offset) {
  auto value = ReadLe(bytes, offset, 2);
  return value ? std::optional<uint16_t>(uint16_t(*value)) : std::nullopt;
}

inline std::optional<uint32_t> ReadLe32(std::span<const uint8_t> bytes, size_t offset) {
  auto value = ReadLe(bytes, offset, 4);
  return value ? std::optional<uint32_t>(uint32_t(*value)) : std::nullopt;
}

}  // namespace decoder
