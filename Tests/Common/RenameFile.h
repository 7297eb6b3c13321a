// Gives a file of a built volume another name in place, as flash written
// by other hands may hold it: the volume writer refuses two files of one
// name, so tests of what a reader makes of them build the volume with
// names of their own and then rename one. The header checksum (an 8-bit
// sum of the header, PI Volume 3 EFI_FFS_FILE_HEADER) is kept holding by
// moving it by as much as the name's bytes moved; the file checksum covers
// the data alone and stays as it is.
#pragma once

#include <cstdint>
#include <vector>

#include "Support/Guid.h"

namespace testvolume {

inline void RenameFile(std::vector<uint8_t> &volume, uint32_t fileOffset, const support::Guid &name) {
  constexpr size_t HeaderChecksum = 16;  // IntegrityCheck.Checksum.Header, after the 16-byte Name
  uint8_t moved = 0;
  for (size_t at = 0; at < name.size(); ++at) {
    moved = uint8_t(moved + name[at] - volume.at(fileOffset + at));
    volume[fileOffset + at] = name[at];
  }
  volume.at(fileOffset + HeaderChecksum) = uint8_t(volume[fileOffset + HeaderChecksum] - moved);
}

}  // namespace testvolume
