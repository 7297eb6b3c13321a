/*
 * Maps 32-bit status values to names and back by searching EfiStatusTable in order, the first
 * match winning; what the table lacks is written or parsed as hex.
 */
#include "Decoder/EfiStatus.h"

#include "Support/HexText.h"

namespace decoder {

std::string EfiStatusName(uint32_t status) {
  for (const EfiStatusEntry &entry : EfiStatusTable) {
    if (entry.value == status) {
      return std::string(entry.name);
    }
  }
  return support::Hex32(status, support::HexCase::Upper);
}

std::optional<uint32_t> ParseEfiStatus(std::string_view text) {
  for (const EfiStatusEntry &entry : EfiStatusTable) {
    if (entry.name == text) {
      return entry.value;
    }
  }
  return support::ParseHex32(text);
}

}  // namespace decoder
