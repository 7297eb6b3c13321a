// Hex text of byte strings and of 32-bit numbers, as captures write them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Support/Expected.h"

namespace decoder {

// Lowercase, two digits a byte, no separators.
std::string BytesToHex(std::span<const uint8_t> bytes);

// Two digits a byte, either case, no separators. Errors: "odd number of hex
// digits", "bad hex digits".
support::Expected<std::vector<uint8_t>> HexToBytes(std::string_view text);

// 1 to 8 hex digits, with or without a 0x/0X prefix.
std::optional<uint32_t> ParseHex32(std::string_view text);

}  // namespace decoder
