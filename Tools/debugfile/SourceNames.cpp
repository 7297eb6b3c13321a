#include "Tools/debugfile/SourceNames.h"

#include <algorithm>
#include <string>

#include "PeImage/PeImage.h"
#include "Support/LittleEndian.h"

namespace debugfile {
namespace {

using support::Fail;

// DWARF 4, section 7.5.4.
constexpr uint8_t LinkageName = 0x6E;  // DW_AT_linkage_name
constexpr uint8_t Description = 0x5A;  // DW_AT_description: a string GDB does not read for names
constexpr uint8_t Producer = 0x25, CompDir = 0x1B, LowPc = 0x11, HighPc = 0x12;
constexpr uint8_t FormStrp = 0x0E, FormAddr = 0x01, FormData4 = 0x06;
constexpr uint32_t ImplicitConst = 0x21;  // DW_FORM_implicit_const carries a value in the abbreviation

// PE/COFF: a symbol record and the file header fields that find them.
constexpr size_t SymbolBytes = 18;

struct Reader {
  std::span<uint8_t> bytes;
  size_t at = 0;
  bool failed = false;
  uint64_t Uleb() {
    uint64_t value = 0;
    for (unsigned shift = 0; !failed; shift += 7) {
      if (at >= bytes.size() || shift > 63) {
        failed = true;
        break;
      }
      const uint8_t byte = bytes[at++];
      value |= uint64_t(byte & 0x7F) << shift;
      if (byte < 0x80) break;
    }
    return value;
  }
};

support::Done RenameLinkageNames(std::span<uint8_t> abbrev) {
  Reader reader{abbrev};
  while (reader.at < abbrev.size()) {
    if (reader.Uleb() == 0) continue;  // the end of one unit's table
    reader.Uleb();                     // tag
    ++reader.at;                       // DW_CHILDREN_yes or _no
    while (!reader.failed) {
      const size_t name = reader.at;
      const uint64_t attribute = reader.Uleb(), form = reader.Uleb();
      if (form == ImplicitConst) reader.Uleb();  // an SLEB128: skipped the same way
      if (attribute == 0 && form == 0) break;
      if (attribute == LinkageName) abbrev[name] = Description;
    }
    if (reader.failed || reader.at > abbrev.size()) return Fail(".debug_abbrev ends inside an abbreviation");
  }
  return support::Ok();
}

// In the abbreviation table at table, the declaration with code: its
// producer and comp_dir strings become low_pc and high_pc, in place.
support::Done GiveUnitRange(std::span<uint8_t> abbrev, uint64_t table, uint64_t code) {
  if (table >= abbrev.size()) return Fail("an abbreviation table lies past .debug_abbrev");
  Reader reader{abbrev, size_t(table)};
  while (!reader.failed && reader.at < abbrev.size()) {
    const uint64_t found = reader.Uleb();
    if (found == 0) break;  // the table's end
    reader.Uleb();          // tag
    ++reader.at;            // DW_CHILDREN_yes or _no
    int changed = 0;
    while (!reader.failed && reader.at + 1 < abbrev.size()) {
      const size_t spec = reader.at;
      const uint64_t attribute = reader.Uleb(), form = reader.Uleb();
      if (form == ImplicitConst) reader.Uleb();
      if (attribute == 0 && form == 0) break;
      if (found != code || reader.at != spec + 2 || form != FormStrp) continue;
      if (attribute == Producer) abbrev[spec] = LowPc, abbrev[spec + 1] = FormAddr, ++changed;
      if (attribute == CompDir) abbrev[spec] = HighPc, abbrev[spec + 1] = FormData4, ++changed;
    }
    if (found == code) return changed == 2 ? support::Ok() : Fail("a code-less unit's abbreviation has no producer and comp_dir strings");
  }
  return Fail("no abbreviation " + std::to_string(code) + " in the table at " + std::to_string(table));
}

support::Done GiveUnitsRanges(std::span<uint8_t> abbrev, std::span<uint8_t> info,
                              std::span<const diagnostics::dwarf::CodelessUnit> codeless) {
  std::vector<std::pair<uint64_t, uint64_t>> done;
  for (const auto &unit : codeless) {
    const std::pair<uint64_t, uint64_t> declaration{unit.abbrevTable, unit.abbrevCode};
    if (std::find(done.begin(), done.end(), declaration) == done.end()) {
      SUPPORT_TRY(GiveUnitRange(abbrev, unit.abbrevTable, unit.abbrevCode));
      done.push_back(declaration);
    }
    if (unit.producerAt + 4 > info.size() || unit.compDirAt + 4 > info.size() || unit.highest - unit.lowest >= UINT32_MAX) {
      return Fail("a code-less unit lies past .debug_info");
    }
    // Units without variables get [0, 0): no range.
    support::PutLe32(info.data() + unit.producerAt, unit.hasVariables ? uint32_t(unit.lowest) : 0);
    support::PutLe32(info.data() + unit.compDirAt, unit.hasVariables ? uint32_t(unit.highest - unit.lowest + 1) : 0);
  }
  return support::Ok();
}

support::Done DropNarrowLocations(std::span<uint8_t> loc, std::span<const diagnostics::dwarf::NarrowLocation> narrow) {
  for (const auto &entry : narrow) {
    if (entry.entryAt + 8 > loc.size()) return Fail("a location list entry of " + entry.variable + " lies past .debug_loc");
    support::PutLe32(loc.data() + entry.entryAt, *support::ReadLe32(loc, entry.entryAt + 4));
  }
  return support::Ok();
}

// "?Name@..." is "_Name"; anything else as it is.
std::string SourceName(const std::string &name) {
  if (!name.starts_with("?") || name.starts_with("??")) return name;
  const size_t end = name.find('@');
  return end == std::string::npos || end == 1 ? name : "_" + name.substr(1, end - 1);
}

// PE/COFF: the string table follows the symbol table, its first 4 bytes its
// size, those 4 included. lld-link writes the two after the last section's
// data and pads the file with zeros to FileAlignment (none when the strings
// end on it). The end of the string table, when that is the layout: the
// rewrite puts the new string table in the old one's place, padding dropped,
// and could not move anything else that followed.
support::Expected<size_t> StringTableEnd(std::span<const uint8_t> file, const pe::Image &image, uint64_t table,
                                         uint64_t stringsAt) {
  const auto size = support::ReadLe32(file, stringsAt);
  if (!size || *size < 4 || stringsAt + *size > file.size()) {
    return Fail("the COFF string table lies past the end of the file");
  }
  for (const pe::Section &section : image.sections) {
    if (section.rawSize != 0 && uint64_t(section.rawOffset) + section.rawSize > table) {
      return Fail("section " + section.name + "'s data lies past the start of the COFF symbol table");
    }
  }
  const uint64_t end = stringsAt + *size;
  const uint64_t alignment = std::max<uint32_t>(image.fileAlignment, 1);
  const uint64_t padded = (end + alignment - 1) / alignment * alignment;
  const bool zeros = std::all_of(file.begin() + ptrdiff_t(end), file.end(), [](uint8_t byte) { return byte == 0; });
  if (file.size() != end && (file.size() != padded || !zeros)) {
    return Fail(std::to_string(file.size() - end) +
                " bytes follow the COFF string table that are not its zero padding to the file alignment (" +
                std::to_string(alignment) + "): only the symbol and string tables may end the file");
  }
  return size_t(end);
}

}  // namespace

support::Done RenameSymbols(std::vector<uint8_t> &file, const pe::Image &image) {
  const auto pe = support::ReadLe32(file, 0x3C);
  const auto table = pe ? support::ReadLe32(file, *pe + 12) : std::nullopt;
  const auto count = pe ? support::ReadLe32(file, *pe + 16) : std::nullopt;
  if (!table || !count || *table == 0) return Fail("no COFF symbol table");
  const uint64_t stringsAt = *table + uint64_t(*count) * SymbolBytes;
  SUPPORT_TRY_ASSIGN(const size_t stringsEnd, StringTableEnd(file, image, *table, stringsAt));
  const auto stringsSize = stringsEnd - stringsAt;
  const std::span<const uint8_t> oldStrings(file.data() + stringsAt, stringsSize);
  // The old strings stay where they are: section names ("/4") point into
  // them too. New long names go after them.
  std::vector<uint8_t> strings(oldStrings.begin(), oldStrings.end());
  for (uint64_t index = 0; index < *count; ++index) {
    uint8_t *symbol = file.data() + *table + index * SymbolBytes;
    std::string name;
    if (support::ReadLe32(std::span(symbol, 4), 0) == 0) {
      const uint32_t offset = *support::ReadLe32(std::span(symbol, 8), 4);
      if (offset >= oldStrings.size()) return Fail("a symbol's name lies past the string table");
      const auto begin = oldStrings.begin() + offset;
      const auto end = std::find(begin, oldStrings.end(), 0);
      if (end == oldStrings.end()) return Fail("a symbol's name has no NUL");
      name.assign(begin, end);
    } else {
      name.assign(reinterpret_cast<const char *>(symbol), 8);
      name.resize(name.find('\0') == std::string::npos ? 8 : name.find('\0'));
    }
    name = SourceName(name);
    std::fill(symbol, symbol + 8, 0);
    if (name.size() <= 8) {
      std::copy(name.begin(), name.end(), symbol);
    } else {
      support::PutLe32(symbol + 4, uint32_t(strings.size()));
      strings.insert(strings.end(), name.begin(), name.end());
      strings.push_back(0);
    }
    index += symbol[17];  // auxiliary records follow, unnamed
  }
  support::PutLe32(strings.data(), uint32_t(strings.size()));
  file.resize(stringsAt);
  file.insert(file.end(), strings.begin(), strings.end());
  return support::Ok();
}

support::Done UseSourceNames(std::vector<uint8_t> &file,
                             std::span<const diagnostics::dwarf::CodelessUnit> codeless,
                             std::span<const diagnostics::dwarf::NarrowLocation> narrow) {
  SUPPORT_TRY_ASSIGN(const pe::Image image, pe::Parse(file));
  const auto contents = [&](const std::string &name) -> support::Expected<std::span<uint8_t>> {
    const pe::Section *section = image.section(name);
    if (section == nullptr) return Fail("no " + name + " section");
    const uint32_t size = std::min(section->virtualSize, section->rawSize);
    if (uint64_t(section->rawOffset) + size > file.size()) return Fail(name + " lies past the file");
    return std::span(file).subspan(section->rawOffset, size);
  };
  SUPPORT_TRY_ASSIGN(const std::span<uint8_t> abbrev, contents(".debug_abbrev"));
  SUPPORT_TRY_ASSIGN(const std::span<uint8_t> info, contents(".debug_info"));
  SUPPORT_TRY(RenameLinkageNames(abbrev));
  SUPPORT_TRY(GiveUnitsRanges(abbrev, info, codeless));
  if (!narrow.empty()) {
    SUPPORT_TRY_ASSIGN(const std::span<uint8_t> loc, contents(".debug_loc"));
    SUPPORT_TRY(DropNarrowLocations(loc, narrow));
  }
  return RenameSymbols(file, image);
}

}  // namespace debugfile
