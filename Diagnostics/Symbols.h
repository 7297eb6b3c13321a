// Names for addresses in the image: a small table of symbols (the image's
// exports, and the functions and data of the build's debug file when there
// is one), and the image as the emulator loaded it, so that a guest address
// reads as an image offset and the nearest symbol before it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PeImage/PeImage.h"

namespace diagnostics {

struct Symbol {
  std::string name;
  uint32_t rva = 0;
  bool function = false;  // known to be a function's entry (the debug file says so)
};

class SymbolTable {
 public:
  // The image's exports, by their names.
  static SymbolTable FromExports(const pe::Image &image);

  // Adds name at rva; a name already known at that rva is kept once (a
  // function if either says so).
  void Add(std::string name, uint32_t rva, bool function = false);
  // The last symbol at or before rva, and how far past it rva lies.
  struct Nearest {
    const Symbol *symbol;
    uint32_t offset;
  };
  std::optional<Nearest> NearestTo(uint32_t rva) const;
  std::optional<uint32_t> Find(std::string_view name) const;
  const std::vector<Symbol> &All() const { return symbols_; }

 private:
  std::vector<Symbol> symbols_;  // by rva, then by name
};

// Where a guest address lies in the loaded image.
struct Location {
  uint32_t offset = 0;  // from the image's start (its RVA)
  std::string symbol;   // "Name" or "Name+0x2c", empty when no symbol precedes it
  // "OnReadOnlyVariable2Installed+0x2c (image offset 0x214)", or "image offset 0x214".
  std::string Describe() const;
};

class LoadedImage {
 public:
  LoadedImage(const pe::Image &image, uint32_t loadBase, SymbolTable symbols);

  // Empty for an address outside the image.
  std::optional<Location> Locate(uint32_t address) const;
  // Inside one of the image's executable sections.
  bool InCode(uint32_t address) const;

  uint32_t LoadBase() const { return loadBase_; }
  const SymbolTable &Symbols() const { return symbols_; }

 private:
  uint32_t loadBase_;
  uint32_t size_;
  std::vector<std::pair<uint32_t, uint32_t>> code_;  // [begin, end) RVAs of the executable sections
  SymbolTable symbols_;
};

}  // namespace diagnostics
