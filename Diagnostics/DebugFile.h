// The build's debug file for the image: the same objects linked again with
// DWARF, every section at the virtual address it has in the image (see
// cmake/Pe32Image.cmake). It gives the names of every function and datum
// of the link and the source line of every code byte.
//
// Its addresses count from the base the image was linked for. The image
// may run elsewhere (the platform places it in flash) or be a copy fixed up
// for another address (a volume's, rebased where it lies): a byte at
// address A of the debug file runs at A - link base + where the image runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PeImage/PeImage.h"
#include "Support/Expected.h"
#include "Diagnostics/Symbols.h"

namespace diagnostics {

// Where the build puts the debug file of the image at imagePath: beside it,
// its name ending in ".debug" instead of ".efi".
std::string DebugFilePath(const std::string &imagePath);

// Source lines of the image's code, as RVAs in the image.
struct LineTable {
  struct Range {
    uint32_t begin = 0, end = 0;  // [begin, end) RVAs
    uint32_t file = 0;            // index into files
    uint32_t line = 0;
  };
  std::vector<std::string> files;  // absolute paths
  std::vector<Range> ranges;       // by begin
};

struct DebugInfo {
  SymbolTable symbols;  // functions and data, by their source names
  LineTable lines;
  uint32_t linkBase = 0;  // the image's link base, from which the debug file's addresses count
};

// Reads the debug file and checks that it describes image: the same
// sections at the same virtual addresses holding the same bytes (but the
// export directory's RVAs, which count from the debug file's own base),
// once image is rebased to the base the debug file was linked for.
support::Expected<DebugInfo> LoadDebugFile(const std::string &path, const pe::Image &image);

// The base image was linked for, as its debug file gives it: where the
// image's first section lies in debug, less that section's RVA. It is
// image's own base unless image is a copy fixed up for another address;
// the image's base when no section of image is in debug.
uint32_t LinkBase(const pe::Image &debug, const pe::Image &image);

// Empty when debug describes image, rebased to LinkBase; else what differs.
support::Done CheckDescribes(const pe::Image &debug, const pe::Image &image);

// The image's symbols: its exports, and those of its debug file when the
// build wrote one beside the file at imagePath. note says which were read,
// or why the debug file was not used.
struct ImageSymbols {
  SymbolTable symbols;
  LineTable lines;  // empty without the debug file
  std::string note;
  // The base the file GDB reads symbols from counts its addresses from:
  // the debug file's link base, else the image's own.
  uint32_t linkBase = 0;
  std::string unusable;  // why the debug file beside the image was not used; empty when none is there or it was
  std::string debugFile;  // the debug file read; empty when none was
};
ImageSymbols SymbolsFor(const std::string &imagePath, const pe::Image &image);

}  // namespace diagnostics
