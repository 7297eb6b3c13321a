// Coverage of the binary that ships: which of the image's basic blocks ran
// (the emulator's translated blocks), accumulated over runs; written in the
// drcov format that binary-coverage viewers read (offsets from the image's
// start), read back to add more runs to it, and mapped to source lines and
// functions through the debug file's line table as an lcov tracefile.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "Diagnostics/DebugFile.h"
#include "Emulator/RunObserver.h"
#include "Support/Expected.h"
#include "Diagnostics/Symbols.h"

namespace diagnostics {

struct Block {
  uint32_t offset = 0;  // from the image's start
  uint16_t size = 0;
  auto operator<=>(const Block &) const = default;
};

class BlockCoverage final : public emu::RunObserver {
 public:
  BlockCoverage(uint32_t loadBase, uint32_t imageSize) : loadBase_(loadBase), imageSize_(imageSize) {}

  void OnBlock(uint32_t address, uint32_t size) override;
  // A block known to have run in an earlier run.
  void Add(const Block &block) { blocks_.emplace(block, 0); }

  // Every block that ran, by offset, with how often it was entered here
  // (0 for one read back from a file).
  const std::map<Block, uint64_t> &Blocks() const { return blocks_; }

 private:
  uint32_t loadBase_;
  uint32_t imageSize_;
  std::map<Block, uint64_t> blocks_;
};

// The module as drcov names it.
struct DrcovModule {
  std::string path;
  uint32_t base = 0;
  uint32_t size = 0;
  uint32_t entry = 0;  // offset of the entry point
};

// A drcov file (version 2) of one module: its text header, then the
// binary table of blocks.
std::string DrcovFile(const DrcovModule &module, const std::map<Block, uint64_t> &blocks);
// The blocks of a drcov file this tool wrote for a module of that size.
support::Expected<std::vector<Block>> ReadDrcov(std::span<const uint8_t> file, uint32_t moduleSize);

// Line and function coverage: a source line ran when a block that ran holds
// any of its bytes; a function ran when a block that ran lies in it.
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
SourceCoverage MapToSource(const std::map<Block, uint64_t> &blocks, const LineTable &lines,
                           const SymbolTable &symbols);

// The lcov tracefile of it: a line's count is 1 when it ran, 0 when not
// (drcov, which carries the blocks between runs, keeps no counts).
std::string LcovTracefile(const SourceCoverage &coverage, const std::string &testName);

}  // namespace diagnostics
