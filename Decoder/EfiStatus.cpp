#include "Decoder/EfiStatus.h"

#include <cstdio>

#include "Decoder/EfiStatusTable.h"
#include "Decoder/Hex.h"

namespace decoder {

std::string EfiStatusName(uint32_t status) {
  for (const EfiStatusEntry &entry : EfiStatusTable) {
    if (entry.value == status) {
      return std::string(entry.name);
    }
  }
  char text[11];
  std::snprintf(text, sizeof(text), "0x%08X", status);
  return text;
}

std::optional<uint32_t> ParseEfiStatus(std::string_view text) {
  for (const EfiStatusEntry &entry : EfiStatusTable) {
    if (entry.name == text) {
      return entry.value;
    }
  }
  return ParseHex32(text);
}

}  // namespace decoder
