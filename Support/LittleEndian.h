// Little-endian values in byte strings, as every PI structure stores them.
// Reads are bounded: empty when the value does not lie wholly inside the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace support {

inline std::optional<uint64_t> ReadLe(std::span<const uint8_t> bytes, size_t offset, size_t width) {
  if (offset > bytes.size() || bytes.size() - offset < width) return std::nullopt;
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= uint64_t(bytes[offset + i]) << (8 * i);
  return value;
}

inline std::optional<uint16_t> ReadLe16(std::span<const uint8_t> bytes, size_t offset) {
  const auto value = ReadLe(bytes, offset, 2);
  return value ? std::optional<uint16_t>(uint16_t(*value)) : std::nullopt;
}

inline std::optional<uint32_t> ReadLe32(std::span<const uint8_t> bytes, size_t offset) {
  const auto value = ReadLe(bytes, offset, 4);
  return value ? std::optional<uint32_t>(uint32_t(*value)) : std::nullopt;
}

// Writes the low width bytes of value at out[0..width).
inline void PutLe(uint8_t *out, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) out[i] = uint8_t(value >> (8 * i));
}
inline void PutLe16(uint8_t *out, uint16_t value) { PutLe(out, value, 2); }
inline void PutLe32(uint8_t *out, uint32_t value) { PutLe(out, value, 4); }

inline void AppendLe(std::vector<uint8_t> &bytes, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) bytes.push_back(uint8_t(value >> (8 * i)));
}

}  // namespace support
