#include "Diagnostics/Coverage.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string_view>

#include "Support/LittleEndian.h"

namespace diagnostics {
namespace {

using support::Fail;

constexpr std::string_view DrcovHeader =
    "DRCOV VERSION: 2\n"
    "DRCOV FLAVOR: drcov\n"
    "Module Table: version 2, count 1\n"
    "Columns: id, base, end, entry, checksum, timestamp, path\n";
constexpr size_t DrcovEntryBytes = 8;  // uint32 start, uint16 size, uint16 module id

std::string Hex64(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016" PRIx64, value);
  return text;
}

}  // namespace

void BlockCoverage::OnBlock(uint32_t address, uint32_t size) {
  if (address < loadBase_ || address - loadBase_ >= imageSize_) return;
  ++blocks_[Block{address - loadBase_, uint16_t(std::min<uint32_t>(size, UINT16_MAX))}];
}

std::string DrcovFile(const DrcovModule &module, const std::map<Block, uint64_t> &blocks) {
  std::string path = module.path;
  std::replace(path.begin(), path.end(), '\n', '_');  // the header is line by line
  std::string out(DrcovHeader);
  out += " 0, " + Hex64(module.base) + ", " + Hex64(uint64_t(module.base) + module.size) + ", " +
         Hex64(uint64_t(module.base) + module.entry) + ", 0x00000000, 0x00000000, " + path + "\n";
  out += "BB Table: " + std::to_string(blocks.size()) + " bbs\n";
  std::vector<uint8_t> table;
  for (const auto &[block, count] : blocks) {
    support::AppendLe(table, block.offset, 4);
    support::AppendLe(table, block.size, 2);
    support::AppendLe(table, 0, 2);
  }
  out.append(table.begin(), table.end());
  return out;
}

support::Expected<std::vector<Block>> ReadDrcov(std::span<const uint8_t> file, uint32_t moduleSize) {
  const std::string_view text(reinterpret_cast<const char *>(file.data()), file.size());
  if (!text.starts_with(DrcovHeader)) return Fail("not a drcov file of one module (version 2)");
  size_t at = DrcovHeader.size();
  const size_t moduleEnd = text.find('\n', at);
  if (moduleEnd == std::string_view::npos) return Fail("the module line does not end");
  unsigned long long base = 0, end = 0;
  if (std::sscanf(std::string(text.substr(at, moduleEnd - at)).c_str(), " 0, %llx, %llx,", &base, &end) != 2 ||
      end < base || end - base != moduleSize) {
    return Fail("its module is not an image of this size (" + std::to_string(moduleSize) + " bytes)");
  }
  at = moduleEnd + 1;
  const size_t tableLine = text.find('\n', at);
  unsigned long long count = 0;
  char unit[8] = {};
  if (tableLine == std::string_view::npos ||
      std::sscanf(std::string(text.substr(at, tableLine - at)).c_str(), "BB Table: %llu %3s", &count, unit) != 2 ||
      std::string_view(unit) != "bbs") {
    return Fail("no block table");
  }
  at = tableLine + 1;
  if (count > (file.size() - at) / DrcovEntryBytes || file.size() - at != count * DrcovEntryBytes) {
    return Fail("its block table holds " + std::to_string(file.size() - at) + " bytes, not " +
                std::to_string(count) + " blocks");
  }
  std::vector<Block> blocks;
  for (size_t entry = 0; entry < count; ++entry, at += DrcovEntryBytes) {
    const Block block{*support::ReadLe32(file, at), *support::ReadLe16(file, at + 4)};
    if (*support::ReadLe16(file, at + 6) != 0 || uint64_t(block.offset) + block.size > moduleSize) {
      return Fail("block " + std::to_string(entry) + " lies outside the module");
    }
    blocks.push_back(block);
  }
  return blocks;
}

size_t SourceCoverage::LinesWithCode() const {
  size_t count = 0;
  for (const File &file : files) count += file.lines.size();
  return count;
}

size_t SourceCoverage::LinesRun() const {
  size_t count = 0;
  for (const File &file : files) {
    count += size_t(std::count_if(file.lines.begin(), file.lines.end(), [](const auto &line) { return line.second; }));
  }
  return count;
}

SourceCoverage MapToSource(const std::map<Block, uint64_t> &blocks, const LineTable &lines,
                           const SymbolTable &symbols) {
  // The bytes that ran, as sorted disjoint ranges.
  std::vector<std::pair<uint32_t, uint32_t>> ran;
  for (const auto &[block, count] : blocks) {
    const uint32_t end = block.offset + block.size;
    if (!ran.empty() && block.offset <= ran.back().second) {
      ran.back().second = std::max(ran.back().second, end);
    } else {
      ran.emplace_back(block.offset, end);
    }
  }
  const auto overlaps = [&](uint32_t begin, uint32_t end) {
    auto after = std::upper_bound(ran.begin(), ran.end(), begin,
                                  [](uint32_t value, const auto &range) { return value < range.second; });
    return after != ran.end() && after->first < end;
  };

  SourceCoverage coverage;
  for (const std::string &path : lines.files) coverage.files.push_back({path, {}});
  for (const LineTable::Range &range : lines.ranges) {
    bool &line = coverage.files[range.file].lines[range.line];
    line = line || overlaps(range.begin, range.end);
  }

  std::vector<const Symbol *> functions;
  for (const Symbol &symbol : symbols.All()) {
    if (symbol.function) functions.push_back(&symbol);
  }
  for (size_t index = 0; index < functions.size(); ++index) {
    const uint32_t begin = functions[index]->rva;
    const uint32_t end = index + 1 < functions.size() ? functions[index + 1]->rva : UINT32_MAX;
    const auto first = std::find_if(lines.ranges.begin(), lines.ranges.end(),
                                    [&](const LineTable::Range &range) { return range.begin == begin; });
    if (first == lines.ranges.end()) continue;
    const bool entered = std::any_of(blocks.begin(), blocks.end(), [&](const auto &entry) {
      return entry.first.offset >= begin && entry.first.offset < end;
    });
    coverage.functions.push_back({functions[index]->name, first->file, first->line, entered});
  }
  return coverage;
}

std::string LcovTracefile(const SourceCoverage &coverage, const std::string &testName) {
  std::string out = "TN:" + testName + "\n";
  for (uint32_t index = 0; index < coverage.files.size(); ++index) {
    const SourceCoverage::File &file = coverage.files[index];
    out += "SF:" + file.path + "\n";
    size_t found = 0, hit = 0;
    for (const SourceCoverage::Function &function : coverage.functions) {
      if (function.file != index) continue;
      out += "FN:" + std::to_string(function.line) + "," + function.name + "\n";
      out += "FNDA:" + std::string(function.ran ? "1" : "0") + "," + function.name + "\n";
      ++found;
      hit += function.ran ? 1 : 0;
    }
    out += "FNF:" + std::to_string(found) + "\nFNH:" + std::to_string(hit) + "\n";
    size_t linesHit = 0;
    for (const auto &[line, ran] : file.lines) {
      out += "DA:" + std::to_string(line) + "," + (ran ? "1" : "0") + "\n";
      linesHit += ran ? 1 : 0;
    }
    out += "LF:" + std::to_string(file.lines.size()) + "\nLH:" + std::to_string(linesHit) + "\nend_of_record\n";
  }
  return out;
}

}  // namespace diagnostics
