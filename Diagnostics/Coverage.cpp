#include "Diagnostics/Coverage.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "Support/LittleEndian.h"
#include "Support/Text.h"

namespace diagnostics {
namespace {

using support::Fail;

constexpr std::string_view DrcovHeader =
    "DRCOV VERSION: 2\n"
    "DRCOV FLAVOR: drcov\n";
constexpr std::string_view ModuleTable = "Module Table: version 2, count ";
constexpr std::string_view Columns = "Columns: id, base, end, entry, checksum, timestamp, path\n";
constexpr size_t DrcovEntryBytes = 8;  // uint32 start, uint16 size, uint16 module id
// Module ids are 16 bits wide in the block table.
constexpr size_t MaxModules = size_t(UINT16_MAX) + 1;

std::string Hex64(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016" PRIx64, value);
  return text;
}

// A backslash, an x and two hex digits: how a byte is escaped in a path or
// a name on one line.
bool EscapeAt(std::string_view text, size_t at) {
  const auto hex = [&](size_t index) { return std::isxdigit(static_cast<unsigned char>(text[index])) != 0; };
  return text.size() - at >= 4 && text[at] == '\\' && text[at + 1] == 'x' && hex(at + 2) && hex(at + 3);
}

// A path or a name as a line-by-line text holds it (the drcov module table,
// an lcov record): a line break, which would end its line early, is written
// \x0a or \x0d as the report shows it, and a backslash that would read as
// such an escape \x5c, so that two texts are never written alike; any
// other text is written as it is.
std::string OnOneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '\n') {
      out += "\\x0a";
    } else if (c == '\r') {
      out += "\\x0d";
    } else if (EscapeAt(text, at)) {
      out += "\\x5c";
    } else {
      out += c;
    }
  }
  return out;
}

// The text OnOneLine wrote as line.
std::string FromOneLine(std::string_view line) {
  std::string text;
  text.reserve(line.size());
  for (size_t at = 0; at < line.size(); ++at) {
    if (!EscapeAt(line, at)) {
      text += line[at];
      continue;
    }
    text += char(std::stoi(std::string(line.substr(at + 2, 2)), nullptr, 16));
    at += 3;
  }
  return text;
}

// A path as --coverage-append compares it: lexically normal, as
// std::filesystem gives it (one separator between names, no "." and no name
// followed by ".."), but without a path object for each name, so that a
// path of a million names costs no more than its bytes.
std::string Normal(std::string_view path) {
  if (path.find_first_not_of('/') == std::string_view::npos) return std::string(path);  // empty, or the root alone
  const bool rooted = path.front() == '/';
  std::string names;  // the names kept, each followed by '/'
  bool directory = false;  // whether the path ends in a separator, a "." or a ".." that went
  for (size_t at = 0; at < path.size();) {
    if (path[at] == '/') {
      directory = true;
      ++at;
      continue;
    }
    const size_t end = std::min(path.find('/', at), path.size());
    const std::string_view name = path.substr(at, end - at);
    at = end;
    directory = name == "." || name == "..";
    if (name == ".") continue;
    if (name == "..") {
      const size_t top = names.empty() ? 0 : names.find_last_of('/', names.size() - 2) + 1;  // npos + 1 is 0
      if (!names.empty() && std::string_view(names).substr(top) != "../") {
        names.resize(top);
        continue;
      }
      if (rooted) continue;  // nothing lies above the root
      directory = false;
    }
    names.append(name);
    names += '/';
  }
  const bool parent = names.ends_with("../") && (names.size() == 3 || names[names.size() - 4] == '/');
  if (!names.empty() && (!directory || parent)) names.pop_back();
  if (rooted) return "/" + names;
  return names.empty() ? "." : names;
}

// The text of the line that starts at at, and where the next one starts.
std::optional<std::pair<std::string_view, size_t>> LineAt(std::string_view text, size_t at) {
  const size_t end = text.find('\n', at);
  if (end == std::string_view::npos) return std::nullopt;
  return std::pair{text.substr(at, end - at), end + 1};
}

}  // namespace

void BlockCoverage::OnBlock(uint32_t address, uint32_t size) {
  for (size_t module = 0; module < images_.size(); ++module) {
    const ImageRange &image = images_[module];
    if (address < image.base || address - image.base >= image.size) continue;
    ran_.insert(Block{uint16_t(module), address - image.base, uint16_t(std::min<uint32_t>(size, UINT16_MAX))});
    return;
  }
}

void BlockCoverage::Add(std::vector<Block> earlier) {
  std::sort(earlier.begin(), earlier.end());
  earlier.erase(std::unique(earlier.begin(), earlier.end()), earlier.end());
  if (blocks_.empty()) {
    blocks_ = std::move(earlier);
    return;
  }
  const size_t middle = blocks_.size();
  blocks_.insert(blocks_.end(), earlier.begin(), earlier.end());
  std::inplace_merge(blocks_.begin(), blocks_.begin() + ptrdiff_t(middle), blocks_.end());
  blocks_.erase(std::unique(blocks_.begin(), blocks_.end()), blocks_.end());
}

const std::vector<Block> &BlockCoverage::Blocks() {
  if (ran_.empty()) return blocks_;
  // This run's blocks are few (the images' code bounds them): those not
  // yet in the list go after it, and one merge puts them in place, its
  // buffer as large as they are.
  const size_t middle = blocks_.size();
  for (const Block &block : ran_) {
    if (!std::binary_search(blocks_.begin(), blocks_.begin() + ptrdiff_t(middle), block)) blocks_.push_back(block);
  }
  ran_.clear();
  std::inplace_merge(blocks_.begin(), blocks_.begin() + ptrdiff_t(middle), blocks_.end());
  return blocks_;
}

std::span<const Block> BlockCoverage::BlocksOf(uint16_t module) {
  const std::vector<Block> &all = Blocks();
  const auto begin = std::lower_bound(all.begin(), all.end(), Block{module, 0, 0});
  const auto end = module == UINT16_MAX ? all.end() : std::lower_bound(begin, all.end(), Block{uint16_t(module + 1), 0, 0});
  return {all.data() + (begin - all.begin()), size_t(end - begin)};
}

std::string DrcovFile(std::span<const DrcovModule> modules, std::span<const Block> blocks) {
  std::string out(DrcovHeader);
  out += std::string(ModuleTable) + std::to_string(modules.size()) + "\n";
  out += Columns;
  for (size_t id = 0; id < modules.size(); ++id) {
    const DrcovModule &module = modules[id];
    char number[24];
    std::snprintf(number, sizeof number, "%2zu, ", id);
    out += number + Hex64(module.base) + ", " + Hex64(uint64_t(module.base) + module.size) + ", " +
           Hex64(uint64_t(module.base) + module.entry) + ", 0x00000000, 0x00000000, " + OnOneLine(module.path) + "\n";
  }
  out += "BB Table: " + std::to_string(blocks.size()) + " bbs\n";
  // The table straight into the file, which holds no other copy of it.
  out.reserve(out.size() + blocks.size() * DrcovEntryBytes);
  const auto append = [&](uint64_t value, size_t width) {
    for (size_t byte = 0; byte < width; ++byte) out += char(value >> (8 * byte));
  };
  for (const Block &block : blocks) {
    append(block.offset, 4);
    append(block.size, 2);
    append(block.module, 2);
  }
  return out;
}

support::Expected<std::vector<Block>> ReadDrcov(std::span<const uint8_t> file, std::span<const DrcovModule> modules) {
  const std::string_view text(reinterpret_cast<const char *>(file.data()), file.size());
  if (!text.starts_with(DrcovHeader) || !text.substr(DrcovHeader.size()).starts_with(ModuleTable)) {
    return Fail("not a drcov file (version 2)");
  }
  const auto table = LineAt(text, DrcovHeader.size());
  unsigned long long count = 0;
  char after = 0;
  if (!table || std::sscanf(std::string(table->first.substr(ModuleTable.size())).c_str(), "%llu%c", &count, &after) != 1 ||
      count == 0 || count > MaxModules) {
    return Fail("its module table does not say how many modules it holds (1 to " + std::to_string(MaxModules) + ")");
  }
  size_t at = table->second;
  if (!text.substr(at).starts_with(Columns)) return Fail("its module table has columns this tool does not write");
  at += Columns.size();

  // Which of this run's modules each of the file's is: the run's modules
  // of each path, in order, and how many of them the file's have taken.
  std::map<std::string, std::pair<std::vector<uint16_t>, size_t>> ofPath;
  for (size_t index = 0; index < modules.size() && index < MaxModules; ++index) {
    ofPath[Normal(modules[index].path)].first.push_back(uint16_t(index));
  }
  std::vector<uint16_t> moduleOf;
  for (size_t id = 0; id < count; ++id) {
    const auto line = LineAt(text, at);
    if (!line) return Fail("module " + std::to_string(id) + " of its table does not end");
    at = line->second;
    unsigned long long number = 0, base = 0, end = 0, entry = 0, checksum = 0, timestamp = 0;
    int path = -1;
    const std::string fields(line->first);
    // The path is the rest of the line after ", ", as the writer puts it:
    // a space it starts with is its own.
    if (std::sscanf(fields.c_str(), " %llu, %llx, %llx, %llx, %llx, %llx,%n", &number, &base, &end, &entry, &checksum,
                    &timestamp, &path) != 6 ||
        path < 0 || fields.compare(size_t(path), 1, " ") != 0 || number != id || end < base) {
      return Fail("module " + std::to_string(id) + " of its table is not a module line");
    }
    // A refusal names the module as the file writes it: a line break and
    // the text \x0a, which read back as two paths, show as \x0a and \x5cx0a.
    const std::string_view written = std::string_view(fields).substr(size_t(path) + 1);
    const std::string shown = support::Quote(written, 120);
    const auto found = ofPath.find(Normal(FromOneLine(written)));
    if (found == ofPath.end()) return Fail("it holds the blocks of " + shown + ", which is not an image of this run");
    auto &[ofThisPath, taken] = found->second;
    if (taken == ofThisPath.size()) {
      return Fail("it holds the blocks of " + shown + " more often than this run boots it (" +
                  std::to_string(ofThisPath.size()) + ")");
    }
    const uint16_t index = ofThisPath[taken++];
    if (end - base != modules[index].size) {
      return Fail("its module " + shown + " is not an image of this size (" + std::to_string(modules[index].size) +
                  " bytes)");
    }
    moduleOf.push_back(index);
  }

  const auto blockTable = LineAt(text, at);
  unsigned long long blocks = 0;
  char unit[8] = {};
  if (!blockTable ||
      std::sscanf(std::string(blockTable->first).c_str(), "BB Table: %llu %3s", &blocks, unit) != 2 ||
      std::string_view(unit) != "bbs") {
    return Fail("no block table");
  }
  at = blockTable->second;
  if (blocks > (file.size() - at) / DrcovEntryBytes || file.size() - at != blocks * DrcovEntryBytes) {
    return Fail("its block table holds " + std::to_string(file.size() - at) + " bytes, not " +
                std::to_string(blocks) + " blocks");
  }
  std::vector<Block> read;
  read.reserve(blocks);
  for (size_t entry = 0; entry < blocks; ++entry, at += DrcovEntryBytes) {
    const uint16_t id = *support::ReadLe16(file, at + 6);
    const uint32_t offset = *support::ReadLe32(file, at);
    const uint16_t size = *support::ReadLe16(file, at + 4);
    if (id >= moduleOf.size() || uint64_t(offset) + size > modules[moduleOf[id]].size) {
      return Fail("block " + std::to_string(entry) + " lies outside its module");
    }
    read.push_back(Block{moduleOf[id], offset, size});
  }
  return read;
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

SourceCoverage MapToSource(std::span<const Block> blocks, const LineTable &lines, const SymbolTable &symbols) {
  // The bytes that ran, as sorted disjoint ranges.
  std::vector<std::pair<uint32_t, uint32_t>> ran;
  for (const Block &block : blocks) {
    const uint32_t end = block.offset + block.size;
    if (!ran.empty() && block.offset <= ran.back().second) {
      ran.back().second = std::max(ran.back().second, end);
    } else {
      ran.emplace_back(block.offset, end);
    }
  }
  // Where blocks start, sorted: a function ran when one starts in it,
  // found in time in step with the log of the blocks, however many.
  std::vector<uint32_t> starts;
  starts.reserve(blocks.size());
  for (const Block &block : blocks) starts.push_back(block.offset);
  std::sort(starts.begin(), starts.end());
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
    const auto start = std::lower_bound(starts.begin(), starts.end(), begin);
    const bool entered = start != starts.end() && *start < end;
    coverage.functions.push_back({functions[index]->name, first->file, first->line, entered});
  }
  return coverage;
}

SourceCoverage Merge(std::span<const SourceCoverage> images) {
  if (images.size() == 1) return images.front();
  SourceCoverage merged;
  std::map<std::string, uint32_t> fileIndex;
  std::map<std::tuple<uint32_t, uint32_t, std::string>, size_t> functionIndex;
  for (const SourceCoverage &image : images) {
    std::vector<uint32_t> files;  // this image's file index -> the merged one
    for (const SourceCoverage::File &file : image.files) {
      const auto [found, added] = fileIndex.emplace(file.path, uint32_t(merged.files.size()));
      if (added) merged.files.push_back({file.path, {}});
      files.push_back(found->second);
      for (const auto &[line, ran] : file.lines) {
        bool &into = merged.files[found->second].lines[line];
        into = into || ran;
      }
    }
    for (const SourceCoverage::Function &function : image.functions) {
      const uint32_t file = files.at(function.file);
      const auto [found, added] =
          functionIndex.emplace(std::tuple{file, function.line, function.name}, merged.functions.size());
      if (added) merged.functions.push_back({function.name, file, function.line, false});
      merged.functions[found->second].ran = merged.functions[found->second].ran || function.ran;
    }
  }
  return merged;
}

std::string LcovTracefile(const SourceCoverage &coverage, const std::string &testName) {
  std::string out = "TN:" + testName + "\n";
  for (uint32_t index = 0; index < coverage.files.size(); ++index) {
    const SourceCoverage::File &file = coverage.files[index];
    out += "SF:" + OnOneLine(file.path) + "\n";
    size_t found = 0, hit = 0;
    for (const SourceCoverage::Function &function : coverage.functions) {
      if (function.file != index) continue;
      const std::string name = OnOneLine(function.name);
      out += "FN:" + std::to_string(function.line) + "," + name + "\n";
      out += "FNDA:" + std::string(function.ran ? "1" : "0") + "," + name + "\n";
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
