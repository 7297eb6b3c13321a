// Gives the debug file's symbols the names a debugger user types: the
// source names, the same on every checkout, in place of the MSVC-decorated
// ones (an anonymous namespace's decoration carries a hash of the source
// path: "?SendDebugRecord@?A0x53252A61@@YAXIPBDEPBEI@Z").
#pragma once

#include <cstdint>
#include <vector>

#include "Support/Expected.h"

namespace debugfile {

// Rewrites file, a PE file with DWARF and a COFF symbol table that ends the
// file, as lld-link writes it with /DEBUG:DWARF:
// - every DW_AT_linkage_name of .debug_abbrev becomes DW_AT_description
//   (the same one-byte code size, so nothing moves): GDB then names each
//   function and variable from its DW_AT_name and scope, as the source does;
// - each C++ symbol "?Name@..." becomes the C symbol "_Name"; compiler-made
//   names ("??_C@..." string literals) stay.
support::Done UseSourceNames(std::vector<uint8_t> &file);

}  // namespace debugfile
