// Feeds any bytes to the drcov reader as the file --coverage-append adds
// to, for a run of the modules the file itself names (read here apart from
// the reader, turned round or one short, as the input's length decides). A
// refusal is one printable line, and only of a file that does not fit the
// run (one of its modules none of the run's of that path and size, a block
// outside its module, not the format). What the reader accepts must hold against
// the bytes: each block the entry at its place in the block table, given to
// a run module of the path and size of the file module the entry names, no
// two file modules to one run module; reading it, and keeping and writing
// back its blocks, take no more memory than a small multiple of the file.
// Written back by the writer, every path must read back as itself, and the
// file read into the run in the other order (in the same one when paths
// repeat) gives the same blocks to the same modules.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "Diagnostics/Coverage.h"
#include "Support/Text.h"

// The sanitizer's allocator hooks, where the build has a sanitizer that
// keeps the heap (none in a plain coverage build).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                              void (*free_hook)(const volatile void *)) __attribute__((weak));
size_t __sanitizer_get_allocated_size(const volatile void *p) __attribute__((weak));
}

namespace {

using diagnostics::Block;
using diagnostics::DrcovModule;

void Require(bool holds, const char *what) {
  if (!holds) {
    std::fprintf(stderr, "drcov oracle: %s\n", what);
    std::abort();
  }
}

// The heap the reader holds at its most, counted while watching.
struct Heap {
  bool watching = false;
  size_t live = 0, peak = 0;
} heap;

void OnMalloc(const volatile void *, size_t size) {
  if (!heap.watching) return;
  heap.live += size;
  heap.peak = std::max(heap.peak, heap.live);
}

void OnFree(const volatile void *pointer) {
  if (!heap.watching || pointer == nullptr) return;
  heap.live -= std::min(heap.live, __sanitizer_get_allocated_size(pointer));
}

// A file's module as its line gives it.
struct FileModule {
  std::string path;  // \xHH undone
  unsigned long long size = 0;
};

struct Entry {
  uint32_t offset = 0;
  uint16_t size = 0, id = 0;
};

// What the file holds, read line by line by the format alone: modules is
// every module line's path and size however the rest reads; exact says the
// whole file is the format as the writer writes it.
struct Parsed {
  std::vector<FileModule> modules;
  std::vector<Entry> entries;
  bool exact = false;
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A path as the module table holds it: each \xHH is the byte HH.
std::string Unescaped(std::string_view text) {
  std::string path;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text.size() - at >= 4 && text[at] == '\\' && text[at + 1] == 'x' && HexValue(text[at + 2]) >= 0 &&
        HexValue(text[at + 3]) >= 0) {
      path += char(HexValue(text[at + 2]) * 16 + HexValue(text[at + 3]));
      at += 3;
    } else {
      path += text[at];
    }
  }
  return path;
}

// A number of the writer's form: decimal digits, or 0x and hex digits.
std::optional<unsigned long long> Number(std::string_view text, bool hex) {
  if (hex) {
    if (!text.starts_with("0x")) return std::nullopt;
    text.remove_prefix(2);
  }
  if (text.empty() || text.size() > 16) return std::nullopt;
  unsigned long long value = 0;
  for (const char c : text) {
    const int digit = hex ? HexValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (digit < 0) return std::nullopt;
    value = value * (hex ? 16 : 10) + unsigned(digit);
  }
  return value;
}

Parsed Parse(std::string_view file) {
  Parsed parsed;
  size_t at = 0;
  const auto next = [&]() -> std::optional<std::string_view> {
    const size_t end = file.find('\n', at);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = file.substr(at, end - at);
    at = end + 1;
    return line;
  };
  bool exact = next() == "DRCOV VERSION: 2" && next() == "DRCOV FLAVOR: drcov";
  const auto table = next();
  constexpr std::string_view TablePrefix = "Module Table: version 2, count ";
  const auto count = table && table->starts_with(TablePrefix) ? Number(table->substr(TablePrefix.size()), false)
                                                              : std::nullopt;
  exact = exact && count && next() == "Columns: id, base, end, entry, checksum, timestamp, path";
  bool blockTable = false;
  while (const auto line = next()) {
    if (line->starts_with("BB Table: ")) {
      blockTable = true;
      const size_t bbs = line->find(" bbs", 10);
      const auto blocks = bbs + 4 == line->size() ? Number(line->substr(10, bbs - 10), false) : std::nullopt;
      exact = exact && blocks && parsed.modules.size() == *count && file.size() - at == *blocks * 8;
      break;
    }
    // id, base, end, entry, checksum, timestamp: the path is what follows.
    std::vector<std::string_view> fields;
    size_t from = 0;
    for (size_t comma; fields.size() < 6 && (comma = line->find(", ", from)) != std::string_view::npos; from = comma + 2) {
      fields.push_back(line->substr(from, comma - from));
    }
    if (fields.size() < 6) {
      exact = false;
      continue;
    }
    const size_t space = fields[0].find_first_not_of(' ');
    const auto id = space == std::string_view::npos ? std::nullopt : Number(fields[0].substr(space), false);
    const auto base = Number(fields[1], true), end = Number(fields[2], true);
    exact = exact && id == parsed.modules.size() && Number(fields[3], true) && Number(fields[4], true) &&
            Number(fields[5], true);
    if (!base || !end || *end < *base) {
      exact = false;
      continue;
    }
    parsed.modules.push_back({Unescaped(line->substr(from)), *end - *base});
  }
  parsed.exact = exact && blockTable && count && *count > 0;
  if (!parsed.exact) return parsed;
  const auto byte = [&](size_t index) { return uint32_t(uint8_t(file[index])); };
  for (; at + 8 <= file.size(); at += 8) {
    parsed.entries.push_back({byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 | byte(at + 3) << 24,
                              uint16_t(byte(at + 4) | byte(at + 5) << 8), uint16_t(byte(at + 6) | byte(at + 7) << 8)});
  }
  return parsed;
}

std::string Normal(const std::string &path) { return std::filesystem::path(path).lexically_normal().string(); }

void RequireOneLine(const std::string &error) {
  Require(!error.empty() && error.size() < 1024, "a refusal that is empty or longer than 1 KiB");
  Require(support::Printable(error, support::LineBreaks::Escape) == error, "a refusal that is not one printable line");
}

// Whether a file of the format fits the run: each of its modules, in
// order, the first of the run's not yet taken of its path (lexically
// normal) is of its size, and each block names one of them and lies inside
// it.
bool Fits(const Parsed &parsed, const std::vector<DrcovModule> &run) {
  if (!parsed.exact || parsed.modules.size() > 65536) return false;
  std::vector<bool> taken(run.size(), false);
  std::vector<uint32_t> sizes;
  for (const FileModule &module : parsed.modules) {
    const std::string path = Normal(module.path);
    size_t index = 0;
    while (index < run.size() && (taken[index] || Normal(run[index].path) != path)) ++index;
    if (index == run.size() || run[index].size != module.size) return false;
    taken[index] = true;
    sizes.push_back(run[index].size);
  }
  return std::all_of(parsed.entries.begin(), parsed.entries.end(), [&](const Entry &entry) {
    return entry.id < sizes.size() && uint64_t(entry.offset) + entry.size <= sizes[entry.id];
  });
}

// Each block as (the file module it belongs to, offset, size), given the
// run index of each module.
using Placed = std::set<std::tuple<size_t, uint32_t, uint16_t>>;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (__sanitizer_install_malloc_and_free_hooks && __sanitizer_get_allocated_size) {
    __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::span<const uint8_t> file(data, size);
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const Parsed parsed = Parse(text);

  // The run: the file's modules turned round by the input's length, or all
  // but the last.
  std::vector<DrcovModule> run;
  for (const FileModule &module : parsed.modules) {
    if (module.size <= UINT32_MAX) run.push_back({module.path, 0xfff00000, uint32_t(module.size), 0});
  }
  if (run.size() > 1024) run.resize(1024);
  const size_t turn = run.empty() ? 0 : size % (run.size() + 1);
  if (turn == run.size()) {
    if (!run.empty()) run.pop_back();
  } else {
    std::rotate(run.begin(), run.begin() + ptrdiff_t(turn), run.end());
  }

  heap = {true, 0, 0};
  const auto read = diagnostics::ReadDrcov(file, run);
  heap.watching = false;
  Require(heap.peak <= 8 * size + (64 << 10), "reading took more than 8 bytes of memory a byte of the file and 64 KiB");
  if (!read) {
    RequireOneLine(read.error());
    Require(!Fits(parsed, run), "a file of the format that fits the run refused");
    return 0;
  }

  for (const Block &block : *read) {
    Require(block.module < run.size(), "a block given to no module of the run");
    Require(uint64_t(block.offset) + block.size <= run[block.module].size, "a block past the end of its module");
  }
  if (parsed.exact) {
    Require(read->size() == parsed.entries.size(), "not every block of the table was read");
    std::map<uint16_t, uint16_t> moduleOfId;
    std::set<uint16_t> taken;
    for (size_t index = 0; index < read->size(); ++index) {
      const Block &block = (*read)[index];
      const Entry &entry = parsed.entries[index];
      Require(block.offset == entry.offset && block.size == entry.size, "a block that is not its entry");
      Require(entry.id < parsed.modules.size(), "a block of a module the table does not hold");
      const FileModule &module = parsed.modules[entry.id];
      Require(Normal(run[block.module].path) == Normal(module.path), "a block given to a module of another path");
      Require(run[block.module].size == module.size, "a block given to a module of another size");
      const auto [was, added] = moduleOfId.emplace(entry.id, block.module);
      Require(was->second == block.module, "one module's blocks given to two modules");
      if (added) Require(taken.insert(block.module).second, "two modules' blocks given to one module");
    }
  }

  // Written back and read again into the run in the other order, unless a
  // path repeats (the first of a path goes to the first of that path).
  // Kept as --coverage-append keeps them, and written: a sorted list of
  // 12 bytes a block and the file's 8, no node of a tree for each (about
  // 64 bytes a block).
  diagnostics::BlockCoverage coverage(std::vector<diagnostics::ImageRange>{});
  heap = {true, 0, 0};
  coverage.Add(*read);
  const std::string written = diagnostics::DrcovFile(run, coverage.Blocks());
  heap.watching = false;
  Require(heap.peak <= 24 * read->size() + 4 * size + (256 << 10),
          "keeping and writing the blocks took more than 24 bytes a block, 4 a byte of the file and 256 KiB");
  Placed placed;
  for (const Block &block : *read) placed.emplace(block.module, block.offset, block.size);
  Require(coverage.Blocks().size() == placed.size(), "the blocks kept are not the blocks read, each once");
  const Parsed again = Parse(written);
  Require(again.exact && again.modules.size() == run.size(), "the writer wrote a file not of the format");
  for (size_t index = 0; index < run.size(); ++index) {
    Require(again.modules[index].path == run[index].path, "a path written that does not read back as itself");
  }
  std::set<std::string> paths;
  for (const DrcovModule &module : run) paths.insert(Normal(module.path));
  const bool turned = paths.size() == run.size();
  std::vector<DrcovModule> order = run;
  if (turned) std::reverse(order.begin(), order.end());
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t *>(written.data()), written.size());
  const auto reread = diagnostics::ReadDrcov(bytes, order);
  Require(reread.ok(), "the file the writer wrote is refused");
  Placed back;
  for (const Block &block : *reread) {
    back.emplace(turned ? run.size() - 1 - block.module : block.module, block.offset, block.size);
  }
  Require(back == placed, "written and read again, the blocks are not the same");
  return 0;
}
