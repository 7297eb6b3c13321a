/*
 * Turns a raw record into its type and a clamped view of the payload, which borrows the caller's
 * buffer.
 */
#include "Decoder/DataHeader.h"

#include <algorithm>

#include "Decoder/LittleEndian.h"

namespace decoder {

std::optional<ExtendedData> SplitStatusCodeData(std::span<const uint8_t> data) {
  if (data.size() < DataHeaderSize) {
    return std::nullopt;
  }
  size_t headerSize = *ReadLe16(data, 0);
  size_t size = *ReadLe16(data, 2);
  if (headerSize < DataHeaderSize) {
    return std::nullopt;
  }
  ExtendedData extended;
  std::copy_n(data.begin() + 4, extended.type.size(), extended.type.begin());
  // Clamped first so the next subtraction cannot wrap: of 24 bytes, HeaderSize 20 and Size 10
  // leave 4, HeaderSize 30 none.
  size_t start = std::min(headerSize, data.size());
  size_t present = std::min(size, data.size() - start);
  extended.bytes = data.subspan(start, present);
  return extended;
}

}  // namespace decoder
