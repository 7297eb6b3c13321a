#include "DwarfReader.h"

#include <llvm/DebugInfo/DWARF/DWARFContext.h>
#include <llvm/Object/ObjectFile.h>
#include <llvm/Support/MemoryBuffer.h>

namespace diagnostics::dwarf {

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
