/*
 * Reads the symbols and DWARF of an object file held in memory, through LLVM, into one Contents.
 * Read opens the object, takes the symbols that lie in a section, then walks the compile units:
 * Codeless may describe the unit, FindNarrowLocations picks entries of its location lists with the
 * help of TypeSize and Narrow, and its line rows become address ranges. Only an object LLVM cannot
 * open sets the error; a symbol or unit that lacks what is needed is passed over.
 */
#include "Diagnostics/DwarfReader.h"

#include <llvm/DebugInfo/DWARF/DWARFContext.h>
#include <llvm/DebugInfo/DWARF/DWARFExpression.h>
#include <llvm/Object/ObjectFile.h>
#include <llvm/Support/MemoryBuffer.h>

#include <algorithm>
#include <optional>

namespace diagnostics::dwarf {
namespace {

constexpr uint8_t OpAddr = 0x03;  // DW_OP_addr

// Describes a unit whose root entry claims no code addresses: where its producer and comp_dir
// values lie, and between which addresses its variables start. Empty for a unit with code, and for
// any but 32-bit DWARF 4 with 4-byte addresses.
std::optional<CodelessUnit> Codeless(llvm::DWARFUnit &unit) {
  const llvm::DWARFDie die = unit.getUnitDIE(false);
  if (!die || unit.getVersion() != 4 || unit.getFormat() != llvm::dwarf::DWARF32 || unit.getAddressByteSize() != 4 ||
      die.find(llvm::dwarf::DW_AT_low_pc) || die.find(llvm::dwarf::DW_AT_high_pc) ||
      die.find(llvm::dwarf::DW_AT_ranges)) {
    return std::nullopt;
  }
  CodelessUnit codeless;
  codeless.abbrevTable = unit.getAbbreviationsOffset();
  codeless.abbrevCode = die.getAbbreviationDeclarationPtr()->getCode();
  bool producer = false, compDir = false;
  for (const llvm::DWARFAttribute &attribute : die.attributes()) {
    // A strp value is a 4-byte offset into the string section, so the place recorded for it has a
    // fixed width; a string held inline does not qualify.
    const bool strp = attribute.Value.getForm() == llvm::dwarf::DW_FORM_strp && attribute.ByteSize == 4;
    if (attribute.Attr == llvm::dwarf::DW_AT_producer && strp) {
      codeless.producerAt = attribute.Offset;
      producer = true;
    } else if (attribute.Attr == llvm::dwarf::DW_AT_comp_dir && strp) {
      codeless.compDirAt = attribute.Offset;
      compDir = true;
    }
  }
  if (!producer || !compDir) return std::nullopt;
  // These are the unit's entries at every depth, so a variable inside a namespace or another entry
  // is found too.
  for (const llvm::DWARFDebugInfoEntry &entry : unit.dies()) {
    const llvm::DWARFDie variable(&unit, &entry);
    if (variable.getTag() != llvm::dwarf::DW_TAG_variable) continue;
    const auto location = variable.find(llvm::dwarf::DW_AT_location);
    if (!location || location->getForm() != llvm::dwarf::DW_FORM_exprloc) continue;
    const auto block = location->getAsBlock();
    // A fixed address is the opcode and four bytes, low byte first: 03 00 10 40 00 gives
    // 0x00401000. An expression of any other length or opcode adds nothing to the range.
    if (!block || block->size() != 5 || (*block)[0] != OpAddr) continue;
    const uint64_t address = uint64_t((*block)[1]) | uint64_t((*block)[2]) << 8 | uint64_t((*block)[3]) << 16 |
                             uint64_t((*block)[4]) << 24;
    // The first variable sets both bounds, which mean nothing while hasVariables is false. highest
    // is where the last variable starts, not where it ends.
    codeless.lowest = codeless.hasVariables ? std::min(codeless.lowest, address) : address;
    codeless.highest = codeless.hasVariables ? std::max(codeless.highest, address) : address;
    codeless.hasVariables = true;
  }
  return codeless;
}

// The size in bytes of the type of die (a variable or a parameter, or the
// abstract one it is an instance of), through typedefs and qualifiers.
std::optional<uint64_t> TypeSize(const llvm::DWARFDie &die) {
  auto type = die.findRecursively(llvm::dwarf::DW_AT_type);
  llvm::DWARFDie at = type ? die.getAttributeValueAsReferencedDie(*type) : llvm::DWARFDie();
  // The limit ends a chain of types that leads back to itself; a size not found within 16 steps is
  // unknown. A const typedef of an 8-byte integer takes three: const, typedef, then the base type,
  // which gives 8.
  for (int depth = 0; at && depth < 16; ++depth) {
    if (auto size = at.find(llvm::dwarf::DW_AT_byte_size)) {
      if (auto value = size->getAsUnsignedConstant()) return *value;
      return std::nullopt;
    }
    const auto tag = at.getTag();
    if (tag == llvm::dwarf::DW_TAG_pointer_type || tag == llvm::dwarf::DW_TAG_reference_type ||
        tag == llvm::dwarf::DW_TAG_rvalue_reference_type) {
      return at.getDwarfUnit()->getAddressByteSize();  // a pointer's size is the unit's address size
    }
    // Only these wrappers leave the size to the type beneath. Any other type without a byte size,
    // such as an array that gives none, is of unknown size.
    if (tag != llvm::dwarf::DW_TAG_typedef && tag != llvm::dwarf::DW_TAG_const_type &&
        tag != llvm::dwarf::DW_TAG_volatile_type && tag != llvm::dwarf::DW_TAG_restrict_type &&
        tag != llvm::dwarf::DW_TAG_atomic_type) {
      return std::nullopt;
    }
    auto next = at.find(llvm::dwarf::DW_AT_type);
    if (!next) return std::nullopt;
    at = at.getAttributeValueAsReferencedDie(*next);
  }
  return std::nullopt;
}

// Whether expression puts the value in one register (DW_OP_regN), or
// takes it for the value a register had at the routine's entry
// (DW_OP_entry_value), with no DW_OP_piece to say where the rest is: a
// register holds 4 bytes. A value the expression computes otherwise is
// the compiler's to describe, and stays.
bool Narrow(llvm::StringRef expression, bool littleEndian) {
  const llvm::DWARFExpression parsed(llvm::DataExtractor(expression, littleEndian, 4), 4, llvm::dwarf::DWARF32);
  bool piece = false, registerLocation = false, entryValue = false;
  for (const auto &operation : parsed) {
    // An expression that cannot be decoded to its end is not reported as narrow.
    if (operation.isError()) return false;
    const uint8_t code = operation.getCode();
    piece |= code == llvm::dwarf::DW_OP_piece || code == llvm::dwarf::DW_OP_bit_piece;
    registerLocation |= (code >= llvm::dwarf::DW_OP_reg0 && code <= llvm::dwarf::DW_OP_reg31) ||
                        code == llvm::dwarf::DW_OP_regx;
    entryValue |= code == llvm::dwarf::DW_OP_entry_value || code == llvm::dwarf::DW_OP_GNU_entry_value;
  }
  return !piece && (registerLocation || entryValue);
}

// The narrow entries of the location lists of unit's variables and
// parameters wider than 4 bytes.
void FindNarrowLocations(llvm::DWARFUnit &unit, llvm::StringRef loc, bool littleEndian,
                         std::vector<NarrowLocation> &narrow) {
  // The walk below relies on this layout: DWARF 5 lists are encoded differently, and 8-byte
  // addresses would double each pair.
  if (unit.getVersion() != 4 || unit.getFormat() != llvm::dwarf::DWARF32 || unit.getAddressByteSize() != 4) return;
  // Does no bounds check of its own: the caller makes sure that four bytes lie at the offset.
  const auto read32 = [&](uint64_t at) {
    const auto byte = [&](uint64_t index) { return uint32_t(uint8_t(loc[at + index])); };
    return littleEndian ? byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24
                        : byte(3) | byte(2) << 8 | byte(1) << 16 | byte(0) << 24;
  };
  for (const llvm::DWARFDebugInfoEntry &entry : unit.dies()) {
    const llvm::DWARFDie die(&unit, &entry);
    if (die.getTag() != llvm::dwarf::DW_TAG_variable && die.getTag() != llvm::dwarf::DW_TAG_formal_parameter) continue;
    const auto location = die.find(llvm::dwarf::DW_AT_location);
    // Only this form points into the location section; an expression held in the entry itself
    // belongs to no list.
    if (!location || location->getForm() != llvm::dwarf::DW_FORM_sec_offset) continue;
    const auto size = TypeSize(die);
    // A value of up to 4 bytes fits one register, so a single register describes it whole.
    if (!size || *size <= 4) continue;
    const auto list = location->getAsSectionOffset();
    if (!list) continue;
    const char *name = die.getShortName();
    // DWARF 4, 2.6.2: pairs of 4-byte addresses, each but a base address
    // selection (a start of all ones) followed by a 2-byte length and an
    // expression; a pair of zeros ends the list.
    for (uint64_t at = *list; at + 8 <= loc.size();) {
      const uint32_t begin = read32(at), end = read32(at + 4);
      if (begin == 0 && end == 0) break;
      // A base selection has no expression, so just its pair is stepped over. The base itself is
      // not needed: what is kept is an entry's offset in the section, not the addresses it covers.
      if (begin == UINT32_MAX) {
        at += 8;
        continue;
      }
      if (at + 10 > loc.size()) break;
      const uint64_t length = littleEndian ? uint8_t(loc[at + 8]) | uint8_t(loc[at + 9]) << 8
                                           : uint8_t(loc[at + 9]) | uint8_t(loc[at + 8]) << 8;
      // An entry cut off by the section's end stops the walk; those found before it are kept.
      if (at + 10 + length > loc.size()) break;
      if (Narrow(loc.substr(at + 10, length), littleEndian)) narrow.push_back({at, name ? name : "?"});
      // Two addresses, the length, then the expression: after an entry at 0x20 with 5 bytes of
      // expression comes one at 0x2F.
      at += 10 + length;
    }
  }
}

}  // namespace

Contents Read(const uint8_t *bytes, size_t size, const std::string &name) {
  Contents contents;
  // The buffer refers to the caller's bytes without copying them, and false drops the demand for a
  // null byte after them.
  auto buffer = llvm::MemoryBuffer::getMemBuffer(llvm::StringRef(reinterpret_cast<const char *>(bytes), size), name,
                                                 false);
  auto object = llvm::object::ObjectFile::createObjectFile(buffer->getMemBufferRef());
  if (!object) {
    contents.error = name + ": " + llvm::toString(object.takeError());
    return contents;
  }
  for (const llvm::object::SymbolRef &symbol : (*object)->symbols()) {
    auto symbolName = symbol.getName();
    auto address = symbol.getAddress();
    auto section = symbol.getSection();
    auto type = symbol.getType();
    if (symbolName && address && section && type && *section != (*object)->section_end()) {
      contents.symbols.push_back({symbolName->str(), *address, *type == llvm::object::SymbolRef::ST_Function});
    }
    // An llvm::Expected that holds an error must have it consumed before it is destroyed, or a
    // build with LLVM's checks on aborts.
    if (!symbolName) llvm::consumeError(symbolName.takeError());
    if (!address) llvm::consumeError(address.takeError());
    if (!section) llvm::consumeError(section.takeError());
    if (!type) llvm::consumeError(type.takeError());
  }

  const std::unique_ptr<llvm::DWARFContext> context = llvm::DWARFContext::create(**object);
  for (const auto &unit : context->compile_units()) {
    if (auto codeless = Codeless(*unit)) contents.codeless.push_back(*codeless);
    FindNarrowLocations(*unit, context->getDWARFObj().getLocSection().Data, context->isLittleEndian(), contents.narrow);
    const llvm::DWARFDebugLine::LineTable *table = context->getLineTableForUnit(unit.get());
    if (table == nullptr) continue;
    // Written as row + 1 because Rows.size() - 1 would wrap round for an empty table.
    for (size_t row = 0; row + 1 < table->Rows.size(); ++row) {
      const llvm::DWARFDebugLine::Row &here = table->Rows[row], &next = table->Rows[row + 1];
      if (here.EndSequence || here.Line == 0 || next.Address.Address <= here.Address.Address) continue;
      std::string file;
      if (!table->getFileNameByIndex(here.File, unit->getCompilationDir(),
                                     llvm::DILineInfoSpecifier::FileLineInfoKind::AbsoluteFilePath, file)) {
        continue;
      }
      contents.lines.push_back({here.Address.Address, next.Address.Address, std::move(file), here.Line});
    }
  }
  return contents;
}

}  // namespace diagnostics::dwarf
