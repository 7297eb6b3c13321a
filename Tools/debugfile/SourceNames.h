// Gives the debug file's symbols the names a debugger user types: the
// source names, the same on every checkout, in place of the MSVC-decorated
// ones (an anonymous namespace's decoration carries a hash of the source
// path: "?SendDebugRecord@?A0x53252A61@@YAXIPBDEPBEI@Z").
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Diagnostics/DwarfReader.h"
#include "PeImage/PeImage.h"

#include "Support/Expected.h"

namespace debugfile {

// Rewrites file, a PE file with DWARF and a COFF symbol table, as lld-link
// writes it with /DEBUG:DWARF:
// - every DW_AT_linkage_name of .debug_abbrev becomes DW_AT_description
//   (the same one-byte code size, so nothing moves): GDB then names each
//   function and variable from its DW_AT_name and scope, as the source does;
// - each C++ symbol "?Name@..." becomes the C symbol "_Name"; compiler-made
//   names ("??_C@..." string literals) stay;
// - each unit of codeless, which holds variables but no code, has its
//   DW_AT_producer and DW_AT_comp_dir (4-byte string offsets) become
//   DW_AT_low_pc and DW_AT_high_pc (an address, a 4-byte length) around the
//   addresses its variables name. GDB maps such a unit's variables to it by
//   address, and without a range that holds them, every pointer to one of
//   them (a string argument) draws "Internal error: pc ... in read in CU,
//   but not in symtab".
// - each location list entry of narrow, which would show a wrong value
//   (the high word of a UINT64 from the register after the one named),
//   covers no code: its start address becomes its end address, so that
//   GDB shows the variable as optimized out there. (An entry that starts
//   where it ends is one GDB takes only at a function's first instruction,
//   which no such end is: the end of the stretch lies inside the routine,
//   or at its end, where the variable is no longer in scope.)
support::Done UseSourceNames(std::vector<uint8_t> &file,
                             std::span<const diagnostics::dwarf::CodelessUnit> codeless,
                             std::span<const diagnostics::dwarf::NarrowLocation> narrow = {});

// The COFF symbols' part of that, on file, whose headers image holds. The
// symbol and string tables must end the file, the strings padded with zeros
// to the file alignment at most, as lld-link lays them out; the new string
// table, longer, ends the file unpadded. Any other layout is refused.
support::Done RenameSymbols(std::vector<uint8_t> &file, const pe::Image &image);

}  // namespace debugfile
