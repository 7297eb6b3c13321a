// Coverage of the binaries of a run: which of the images' basic blocks ran
// (the emulator's translated blocks), accumulated over runs; written in the
// drcov format that binary-coverage viewers read (each image a module, each
// block an offset from its module's start), read back to add more runs to
// it, and mapped to source lines and functions through each debug file's
// line table as an lcov tracefile.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "Diagnostics/DebugFile.h"
#include "Emulator/RunObserver.h"
#include "Support/Expected.h"
#include "Diagnostics/Symbols.h"

namespace diagnostics {

struct Block {
  uint16_t module = 0;  // the image's index among the run's
  uint32_t offset = 0;  // from the image's start
  uint16_t size = 0;
  auto operator<=>(const Block &) const = default;
};

// Where an image of the run lies.
struct ImageRange {
  uint32_t base = 0;
  uint32_t size = 0;
};

// Coverage memory stays within a small multiple of what it holds: a file
// read back to append to can hold millions of blocks, each 8 bytes in the
// file and 12 in the sorted list, with no node of a tree for each.
class BlockCoverage final : public emu::RunObserver {
 public:
  // The images, by module index; a block that starts in none is not kept.
  explicit BlockCoverage(std::vector<ImageRange> images) : images_(std::move(images)) {}
  BlockCoverage(uint32_t loadBase, uint32_t imageSize) : BlockCoverage(std::vector{ImageRange{loadBase, imageSize}}) {}

  void OnBlock(uint32_t address, uint32_t size) override;
  // Blocks known to have run in earlier runs, in any order and any number
  // of times.
  void Add(std::vector<Block> earlier);

  // Every block that ran, here or before, sorted by module, offset and
  // size, each once: this run's blocks are merged into those read back
  // when asked for.
  const std::vector<Block> &Blocks();
  // Those of one module.
  std::span<const Block> BlocksOf(uint16_t module);

 private:
  std::vector<ImageRange> images_;
  std::vector<Block> blocks_;  // sorted, each once
  std::set<Block> ran_;        // this run's, not yet merged into blocks_
};

// An image as drcov names it: a module.
struct DrcovModule {
  std::string path;
  uint32_t base = 0;
  uint32_t size = 0;
  uint32_t entry = 0;  // offset of the entry point
};

// A drcov file (version 2) of the modules, by index: its text header with
// the module table, then the binary table of blocks. A path is written as
// it is, but for a line break, written \x0a or \x0d, and a backslash that
// would read as such an escape, written \x5c: two paths are never written
// alike.
std::string DrcovFile(std::span<const DrcovModule> modules, std::span<const Block> blocks);
// The blocks of a drcov file this tool wrote, each given to the module of
// this run that has its module's path (the first module of a path to the
// first of that path here, and so on) and size; an error names a module
// the file holds that none of these matches, as the file writes its path. What it reads is bounded by
// the file: no more blocks than its table's bytes hold.
support::Expected<std::vector<Block>> ReadDrcov(std::span<const uint8_t> file, std::span<const DrcovModule> modules);

// Line and function coverage of one image: a source line ran when a block
// that ran holds any of its bytes; a function ran when a block that ran
// lies in it.
struct SourceCoverage {
  struct File {
    std::string path;
    std::map<uint32_t, bool> lines;  // every line with code, and whether it ran
  };
  struct Function {
    std::string name;
    uint32_t file = 0, line = 0;  // where its first byte comes from
    bool ran = false;
  };
  std::vector<File> files;
  std::vector<Function> functions;

  size_t LinesWithCode() const;
  size_t LinesRun() const;
};
// blocks are sorted by offset, as BlocksOf gives them.
SourceCoverage MapToSource(std::span<const Block> blocks, const LineTable &lines, const SymbolTable &symbols);
// Several images' coverage as one: a source file once, a line run when it
// ran in any image, a function (by file, line and name) once, run when it
// ran in any; files and functions in the order they first come.
SourceCoverage Merge(std::span<const SourceCoverage> images);

// The lcov tracefile of it: a line's count is 1 when it ran, 0 when not
// (drcov, which carries the blocks between runs, keeps no counts). A path
// or a name is written as in the drcov module table: a line break escaped,
// so that it stays on its line and two source files stay two.
std::string LcovTracefile(const SourceCoverage &coverage, const std::string &testName);

}  // namespace diagnostics
