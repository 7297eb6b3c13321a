#include "Diagnostics/DwarfReader.h"

#include <llvm/DebugInfo/DWARF/DWARFContext.h>
#include <llvm/Object/ObjectFile.h>
#include <llvm/Support/MemoryBuffer.h>

#include <algorithm>
#include <optional>

namespace diagnostics::dwarf {
namespace {

constexpr uint8_t OpAddr = 0x03;  // DW_OP_addr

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
  for (const llvm::DWARFDebugInfoEntry &entry : unit.dies()) {
    const llvm::DWARFDie variable(&unit, &entry);
    if (variable.getTag() != llvm::dwarf::DW_TAG_variable) continue;
    const auto location = variable.find(llvm::dwarf::DW_AT_location);
    if (!location || location->getForm() != llvm::dwarf::DW_FORM_exprloc) continue;
    const auto block = location->getAsBlock();
    if (!block || block->size() != 5 || (*block)[0] != OpAddr) continue;
    const uint64_t address = uint64_t((*block)[1]) | uint64_t((*block)[2]) << 8 | uint64_t((*block)[3]) << 16 |
                             uint64_t((*block)[4]) << 24;
    codeless.lowest = codeless.hasVariables ? std::min(codeless.lowest, address) : address;
    codeless.highest = codeless.hasVariables ? std::max(codeless.highest, address) : address;
    codeless.hasVariables = true;
  }
  return codeless;
}

}  // namespace

Contents Read(const uint8_t *bytes, size_t size, const std::string &name) {
  Contents contents;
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
    if (!symbolName) llvm::consumeError(symbolName.takeError());
    if (!address) llvm::consumeError(address.takeError());
    if (!section) llvm::consumeError(section.takeError());
    if (!type) llvm::consumeError(type.takeError());
  }

  const std::unique_ptr<llvm::DWARFContext> context = llvm::DWARFContext::create(**object);
  for (const auto &unit : context->compile_units()) {
    if (auto codeless = Codeless(*unit)) contents.codeless.push_back(*codeless);
    const llvm::DWARFDebugLine::LineTable *table = context->getLineTableForUnit(unit.get());
    if (table == nullptr) continue;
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
