// The listing of a parsed volume or FFS file: one line for each volume,
// file, section and stretch of free space, indented by nesting, each naming
// its offset in the bytes read, its type, size and what it holds, whether
// each checksum is valid, and where each image lies and runs in flash.
// Text from the file (names, version strings) is shown printable.
#pragma once

#include <string>

#include "FirmwareVolume/Volume.h"

namespace fv {

std::string Listing(const Volume &volume);
std::string Listing(const File &file);

}  // namespace fv
