// The sums PI Volume 3 checks: the 16-bit sum of a volume header and the
// 8-bit sums of a file header and of its data, for the reader that checks
// them and the writer that makes them hold.
#pragma once

#include <cstdint>
#include <span>

#include "FirmwareVolume/Layout.h"
#include "Support/LittleEndian.h"

namespace fv {

inline uint64_t AlignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

inline uint8_t Sum8(std::span<const uint8_t> bytes) {
  uint8_t sum = 0;
  for (uint8_t byte : bytes) sum = uint8_t(sum + byte);
  return sum;
}

// The UINT16 words of a volume header of even length; zero when its
// Checksum holds.
inline uint16_t VolumeHeaderSum(std::span<const uint8_t> header) {
  uint16_t sum = 0;
  for (size_t at = 0; at + 1 < header.size(); at += 2) sum = uint16_t(sum + *support::ReadLe16(header, at));
  return sum;
}

// A file header's bytes with State and IntegrityCheck.Checksum.File taken
// as zero; zero when IntegrityCheck.Checksum.Header holds.
inline uint8_t FileHeaderSum(std::span<const uint8_t> header) {
  return uint8_t(Sum8(header) - header[file_header::State] - header[file_header::FileChecksum]);
}

}  // namespace fv
