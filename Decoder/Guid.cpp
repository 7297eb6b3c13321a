#include "Decoder/Guid.h"

#include <cstdio>

#include "Decoder/Hex.h"

namespace decoder {

namespace {

// Byte index of each hex pair of the text form, in text order: the first
// three fields are little-endian, so their bytes appear reversed.
constexpr std::array<int, 16> TextOrder = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr std::array<size_t, 4> DashPositions = {8, 13, 18, 23};
constexpr size_t GuidTextLength = 36;

}  // namespace

std::string FormatGuid(const Guid &guid) {
  std::string text;
  text.reserve(GuidTextLength);
  for (size_t i = 0; i < TextOrder.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      text += '-';
    }
    char pair[3];
    std::snprintf(pair, sizeof(pair), "%02x", guid[TextOrder[i]]);
    text += pair;
  }
  return text;
}

std::optional<Guid> ParseGuid(std::string_view text) {
  if (text.size() != GuidTextLength) {
    return std::nullopt;
  }
  std::string digits;
  for (size_t i = 0; i < text.size(); ++i) {
    bool dashPlace = false;
    for (size_t dash : DashPositions) {
      dashPlace = dashPlace || i == dash;
    }
    if (dashPlace != (text[i] == '-')) {
      return std::nullopt;
    }
    if (!dashPlace) {
      digits += text[i];
    }
  }
  auto bytes = HexToBytes(digits);
  if (!bytes) {
    return std::nullopt;
  }
  Guid guid{};
  for (size_t i = 0; i < TextOrder.size(); ++i) {
    guid[TextOrder[i]] = (*bytes)[i];
  }
  return guid;
}

}  // namespace decoder
