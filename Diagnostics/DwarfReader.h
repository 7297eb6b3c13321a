// The COFF symbols and DWARF line rows of a PE file, read with LLVM. This
// pair of files is C++17 and sees nothing of the project's own headers:
// LLVM 14's headers do not build as C++20 with clang.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace diagnostics::dwarf {

struct Symbol {
  std::string name;  // as the object file has it (decorated)
  uint64_t address = 0;
  bool function = false;
};

// [begin, end) of code from one line of a source file.
struct LineRow {
  uint64_t begin = 0, end = 0;
  std::string file;  // absolute path
  uint32_t line = 0;
};

struct Contents {
  std::vector<Symbol> symbols;
  std::vector<LineRow> lines;
  std::string error;  // empty when the file could be read
};

// bytes is the whole file; name is what errors call it.
Contents Read(const uint8_t *bytes, size_t size, const std::string &name);

}  // namespace diagnostics::dwarf
