// Hex text as the tools print it: 32-bit values as 0x-prefixed 8 digits,
// byte strings as two lowercase digits a byte.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace support {

inline std::string Hex32(uint32_t value) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string text = "0x00000000";
  for (int digit = 0; digit < 8; ++digit) text[9 - digit] = Digits[(value >> (4 * digit)) & 0xF];
  return text;
}

inline std::string HexBytes(std::span<const uint8_t> bytes, std::string_view separator = {}) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string text;
  for (size_t index = 0; index < bytes.size(); ++index) {
    if (index != 0) text += separator;
    text += Digits[bytes[index] >> 4];
    text += Digits[bytes[index] & 0xF];
  }
  return text;
}

}  // namespace support
