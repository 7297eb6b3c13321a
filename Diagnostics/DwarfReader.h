// The COFF symbols, DWARF line rows and code-less units of a PE file, read
// with LLVM. This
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

// A compile unit that holds no code (the link inlined all of it elsewhere)
// but variables at fixed addresses: DWARF 4, 32-bit, its DIE with
// DW_AT_producer and DW_AT_comp_dir as 4-byte string offsets.
struct CodelessUnit {
  uint64_t abbrevTable = 0;  // offset of its abbreviation table in .debug_abbrev
  uint64_t abbrevCode = 0;   // of its DIE
  uint64_t producerAt = 0, compDirAt = 0;  // offsets in .debug_info of the two values
  uint64_t lowest = 0, highest = 0;        // the lowest and highest address its variables name
  bool hasVariables = false;
};

// An entry of a location list (DWARF 4, .debug_loc) that puts a variable
// wider than a register in one register, or computes it from registers,
// without saying where the rest of it lies: a 4-byte register location
// for a UINT64. LLVM writes so for a UINT64 argument it passes half in a
// register and half on the stack, to a routine only called directly; GDB
// takes the register after it for the high word, or none, and shows a
// wrong value.
struct NarrowLocation {
  uint64_t entryAt = 0;  // offset in .debug_loc of the entry, at its start address
  std::string variable;
};

struct Contents {
  std::vector<Symbol> symbols;
  std::vector<LineRow> lines;
  std::vector<CodelessUnit> codeless;
  std::vector<NarrowLocation> narrow;
  std::string error;  // empty when the file could be read
};

// bytes is the whole file; name is what errors call it.
Contents Read(const uint8_t *bytes, size_t size, const std::string &name);

}  // namespace diagnostics::dwarf
