// EFI_STATUS_CODE_DATA, the header in front of a status code's extended data.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "Decoder/Guid.h"

namespace decoder {

inline constexpr size_t DataHeaderSize = 20;  // UINT16 HeaderSize, UINT16 Size, EFI_GUID Type

struct ExtendedData {
  Guid type{};
  // data[HeaderSize .. HeaderSize + Size), cut to the bytes present: a
  // record is never read past its Size nor past the data.
  std::span<const uint8_t> bytes;
};

// Empty when the data is too short for the header or its HeaderSize is
// smaller than the header itself.
std::optional<ExtendedData> SplitStatusCodeData(std::span<const uint8_t> data);

}  // namespace decoder
