// CRC-32 as UEFI computes it for table headers: the reflected polynomial
// 0xEDB88320, initial value and final XOR 0xFFFFFFFF (the CRC of the ISO
// 3309 / IEEE 802.3 frame check sequence).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace support {

namespace detail {
constexpr std::array<uint32_t, 256> Crc32Table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t index = 0; index < 256; ++index) {
    uint32_t value = index;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) != 0 ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    table[index] = value;
  }
  return table;
}
inline constexpr std::array<uint32_t, 256> Crc32Values = Crc32Table();
}  // namespace detail

constexpr uint32_t Crc32(std::span<const uint8_t> bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t byte : bytes) crc = detail::Crc32Values[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

}  // namespace support
