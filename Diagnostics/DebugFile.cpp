#include "Diagnostics/DebugFile.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "Diagnostics/DwarfReader.h"
#include "Support/HexText.h"

namespace diagnostics {
namespace {

using support::Fail;

// The name a symbol has in the source: cdecl C names lose their leading
// underscore, C++ names their decoration ("?Name@..."); compiler-made
// names (string literals, section symbols) have none.
std::optional<std::string> SourceName(std::string_view name) {
  if (name.empty() || name.starts_with("??_") || name.starts_with(".") || name.starts_with("$")) return std::nullopt;
  if (name.starts_with("?")) return std::string(name.substr(1, name.find('@') - 1));
  if (name.starts_with("_")) return std::string(name.substr(1));
  return std::string(name);
}

// Section contents as they lie in the file's bytes, VirtualSize bytes at most.
std::span<const uint8_t> Contents(std::span<const uint8_t> file, const pe::Section &section) {
  const uint32_t size = std::min(section.virtualSize, section.rawSize);
  if (uint64_t(section.rawOffset) + size > file.size()) return {};
  return file.subspan(section.rawOffset, size);
}

// The relocations name RVAs of the other base, and may lie further on (the
// code section ends with the debug directory): compared as fixups.
bool PlacedByItsFixups(const pe::Section &section) { return section.name == ".reloc"; }

}  // namespace

std::string DebugFilePath(const std::string &imagePath) {
  std::filesystem::path path(imagePath);
  path.replace_extension(".debug");
  return path.string();
}

uint32_t LinkBase(const pe::Image &debug, const pe::Image &image) {
  for (const pe::Section &section : image.sections) {
    if (PlacedByItsFixups(section)) continue;
    const pe::Section *same = debug.section(section.name);
    if (same != nullptr) return debug.imageBase + same->virtualAddress - section.virtualAddress;
  }
  return image.imageBase;
}

support::Done CheckDescribes(const pe::Image &debug, const pe::Image &image) {
  const uint32_t linkBase = LinkBase(debug, image);
  const auto debugVa = [&](uint32_t rva) { return uint64_t(debug.imageBase) + rva; };
  const auto imageVa = [&](uint32_t rva) { return uint64_t(linkBase) + rva; };
  // The image's bytes as they were linked: a copy fixed up elsewhere is
  // rebased back as the platform rebases an image it places.
  const std::vector<uint8_t> placed = pe::InPlace(image, linkBase);
  const auto linked = std::span(placed).first(image.file.size());
  if (debugVa(debug.entryRva) != imageVa(image.entryRva)) return Fail("its entry point lies elsewhere");
  // The export table's RVAs count from either file's own base. An image
  // that keeps no export directory (the TE form) holds the table where the
  // debug file's lies, and names no exports to compare.
  pe::DataDirectory exports = image.directory(pe::ExportDirectory);
  const bool keepsExports = exports.size != 0;
  if (!keepsExports) {
    const pe::DataDirectory theirs = debug.directory(pe::ExportDirectory);
    exports = {uint32_t(debugVa(theirs.rva) - linkBase), theirs.size};
  }
  for (const pe::Section &section : image.sections) {
    const pe::Section *same = debug.section(section.name);
    if (same == nullptr) return Fail("it has no " + section.name + " section");
    if (PlacedByItsFixups(section)) continue;
    if (debugVa(same->virtualAddress) != imageVa(section.virtualAddress)) {
      return Fail("its " + section.name + " section lies elsewhere");
    }
    const auto ours = Contents(linked, section), theirs = Contents(debug.file, *same);
    if (theirs.size() < ours.size()) return Fail("its " + section.name + " section is shorter");
    for (uint32_t at = 0; at < ours.size(); ++at) {
      const uint32_t rva = section.virtualAddress + at;
      // Its entries are compared by name below.
      if (rva >= exports.rva && rva - exports.rva < exports.size) continue;
      if (ours[at] != theirs[at]) {
        return Fail("its " + section.name + " section differs at image offset " + support::Hex32(rva));
      }
    }
  }
  std::map<std::string, uint64_t> imageExports, debugExports;
  for (const auto &[name, rva] : image.exports) imageExports[name] = imageVa(rva);
  for (const auto &[name, rva] : debug.exports) debugExports[name] = debugVa(rva);
  if (keepsExports && imageExports != debugExports) return Fail("its exports differ");
  std::set<uint64_t> imageFixups, debugFixups;
  for (uint32_t rva : image.relocations) imageFixups.insert(imageVa(rva));
  for (uint32_t rva : debug.relocations) debugFixups.insert(debugVa(rva));
  if (imageFixups != debugFixups) return Fail("its relocations differ");
  return support::Ok();
}

support::Expected<DebugInfo> LoadDebugFile(const std::string &path, const pe::Image &image) {
  SUPPORT_TRY_ASSIGN(const pe::Image debug, pe::Load(path, pe::MaxFileSize, "debug file"));
  if (auto describes = CheckDescribes(debug, image); !describes) {
    return Fail(path + " does not describe this image: " + describes.error());
  }
  const dwarf::Contents contents = dwarf::Read(debug.file.data(), debug.file.size(), path);
  if (!contents.error.empty()) return Fail(contents.error);

  // Addresses in the debug file are the image's virtual addresses at its
  // link base.
  DebugInfo info;
  info.linkBase = LinkBase(debug, image);
  const auto rvaOf = [&](uint64_t address) -> std::optional<uint32_t> {
    if (address < info.linkBase || address - info.linkBase >= image.sizeOfImage) return std::nullopt;
    return uint32_t(address - info.linkBase);
  };

  for (const dwarf::Symbol &symbol : contents.symbols) {
    const auto source = SourceName(symbol.name);
    const auto rva = rvaOf(symbol.address);
    if (source && rva) info.symbols.Add(*source, *rva, symbol.function);
  }
  std::map<std::string, uint32_t> fileIndex;
  for (const dwarf::LineRow &row : contents.lines) {
    const auto begin = rvaOf(row.begin), last = rvaOf(row.end - 1);
    if (!begin || !last) continue;
    const auto [at, added] = fileIndex.emplace(row.file, uint32_t(info.lines.files.size()));
    if (added) info.lines.files.push_back(row.file);
    info.lines.ranges.push_back({*begin, *last + 1, at->second, row.line});
  }
  std::sort(info.lines.ranges.begin(), info.lines.ranges.end(),
            [](const LineTable::Range &a, const LineTable::Range &b) { return a.begin < b.begin; });
  return info;
}

ImageSymbols SymbolsFor(const std::string &imagePath, const pe::Image &image) {
  ImageSymbols result{SymbolTable::FromExports(image), {}, "symbols: the image's exports", image.imageBase, {}, {}};
  const std::string path = DebugFilePath(imagePath);
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return result;
  auto debug = LoadDebugFile(path, image);
  if (!debug) {
    result.unusable = debug.error();
    result.note = "symbols: the image's exports only; " + result.unusable;
    return result;
  }
  for (const Symbol &symbol : debug->symbols.All()) result.symbols.Add(symbol.name, symbol.rva, symbol.function);
  result.lines = std::move(debug->lines);
  result.linkBase = debug->linkBase;
  result.debugFile = path;
  result.note = "symbols: the image's exports and " + path;
  return result;
}

}  // namespace diagnostics
