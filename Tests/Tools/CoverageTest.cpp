// peisim --coverage on the shipped image: the drcov file viewers read, the
// lcov tracefile of source lines and functions, runs added with
// --coverage-append, and the callback and DebugAssert covered when the
// module's behaviour says they run.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "Tests/Tools/RunPeisim.h"

namespace {

using namespace peisimtest;

// FNDA records of a tracefile: function name -> ran.
std::map<std::string, bool> FunctionsRun(const std::string &tracefile) {
  std::map<std::string, bool> functions;
  std::istringstream lines(tracefile);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("FNDA:", 0) != 0) continue;
    const size_t comma = line.find(',');
    functions[line.substr(comma + 1)] = line.substr(5, comma - 5) != "0";
  }
  return functions;
}

// The blocks (offset, size) the drcov file's table holds, checked against
// its header and its size: 8 bytes a block, offsets inside the module.
std::set<std::pair<uint32_t, uint32_t>> DrcovBlocks(const std::string &file) {
  std::set<std::pair<uint32_t, uint32_t>> blocks;
  const std::string header =
      "DRCOV VERSION: 2\nDRCOV FLAVOR: drcov\nModule Table: version 2, count 1\n"
      "Columns: id, base, end, entry, checksum, timestamp, path\n 0, 0x00000000fff00000, 0x";
  EXPECT_EQ(file.rfind(header, 0), 0u) << file.substr(0, 300);
  const size_t table = file.find("BB Table: ");
  if (table == std::string::npos) return blocks;
  const size_t count = std::stoul(file.substr(table + 10));
  const size_t start = file.find('\n', table) + 1;
  EXPECT_EQ(file.size() - start, 8 * count);
  const size_t end = std::stoul(file.substr(header.size(), 16), nullptr, 16) - 0xfff00000;
  for (size_t at = start; at + 8 <= file.size(); at += 8) {
    const uint32_t offset = uint8_t(file[at]) | uint8_t(file[at + 1]) << 8 | uint8_t(file[at + 2]) << 16 |
                            uint32_t(uint8_t(file[at + 3])) << 24;
    EXPECT_LT(offset, end);
    blocks.emplace(offset, uint8_t(file[at + 4]) | uint8_t(file[at + 5]) << 8);
  }
  EXPECT_EQ(blocks.size(), count);
  return blocks;
}

TEST(Coverage, DefaultBootRunsTheCallbackAndNotDebugAssert) {
  const ScratchDir scratch;
  const std::string path = scratch / "default.drcov";
  const Result run = Peisim("--coverage " + path);
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("coverage: "), std::string::npos) << run.out;
  const auto blocks = DrcovBlocks(ReadText(path));
  EXPECT_FALSE(blocks.empty());
  const auto functions = FunctionsRun(ReadText(path + ".info"));
  EXPECT_TRUE(functions.at("DebugLevelPeimEntry"));
  EXPECT_TRUE(functions.at("OnReadOnlyVariable2Installed"));
  EXPECT_FALSE(functions.at("DebugAssert"));
  EXPECT_FALSE(functions.at("DebugPrint"));

  // A failed CreateHob asserts "Hob != ((void *) 0)".
  const std::string failed = scratch / "create-hob.drcov";
  ASSERT_EQ(Peisim("--coverage " + failed + " --inject create-hob=EFI_OUT_OF_RESOURCES").status, 0);
  EXPECT_TRUE(FunctionsRun(ReadText(failed + ".info")).at("DebugAssert"));

  // Appended to the default boot's file: both runs' blocks, both functions.
  ASSERT_EQ(Peisim("--coverage " + path + " --coverage-append --inject create-hob=EFI_OUT_OF_RESOURCES").status, 0);
  auto both = blocks;
  for (const auto &block : DrcovBlocks(ReadText(failed))) both.insert(block);
  EXPECT_GT(both.size(), blocks.size());
  EXPECT_EQ(DrcovBlocks(ReadText(path)), both);
  const auto functions2 = FunctionsRun(ReadText(path + ".info"));
  EXPECT_TRUE(functions2.at("OnReadOnlyVariable2Installed"));
  EXPECT_TRUE(functions2.at("DebugAssert"));

  // Without append the file starts afresh.
  ASSERT_EQ(Peisim("--coverage " + path).status, 0);
  EXPECT_EQ(DrcovBlocks(ReadText(path)), blocks);
}

// The tracefile names every source line with code and whether it ran.
TEST(Coverage, TracefileCountsLinesPerSourceFile) {
  const ScratchDir scratch;
  const std::string path = scratch / "lines.drcov";
  const Result run = Peisim("--json --coverage " + path, false);
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string tracefile = ReadText(path + ".info");
  size_t found = 0, hit = 0, records = 0;
  std::istringstream lines(tracefile);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("LF:", 0) == 0) found += std::stoul(line.substr(3));
    if (line.rfind("LH:", 0) == 0) hit += std::stoul(line.substr(3));
    if (line == "end_of_record") ++records;
  }
  EXPECT_NE(tracefile.find("SF:" + std::filesystem::canonical(DEBUG_LEVEL_PEI_SOURCE).string()), std::string::npos);
  EXPECT_GT(records, 3u);
  EXPECT_GT(hit, 0u);
  EXPECT_LT(hit, found);
  const std::string json = run.out;
  EXPECT_NE(json.find("\"lines_run\": " + std::to_string(hit)), std::string::npos) << json;
  EXPECT_NE(json.find("\"lines_with_code\": " + std::to_string(found)), std::string::npos);
}

TEST(Coverage, BadCoverageInputIsRefused) {
  const ScratchDir scratch;
  const std::string notDrcov = scratch / "not-drcov.drcov";
  std::ofstream(notDrcov) << "some text\n";
  Streams streams = PeisimStreams("--coverage " + notDrcov + " --coverage-append");
  EXPECT_EQ(streams.status, 2);
  EXPECT_EQ(Lines(streams.err), 1u) << streams.err;
  EXPECT_NE(streams.err.find("not a drcov file"), std::string::npos) << streams.err;

  streams = PeisimStreams("--coverage-append");
  EXPECT_EQ(streams.status, 2);
  EXPECT_EQ(Lines(streams.err), 1u) << streams.err;

}

// A coverage path that cannot take a regular file is refused before the
// run, with one line and no report: a FIFO would hold the write after the
// run for ever, and a device would take the file and keep nothing.
TEST(Coverage, PathThatIsNoFileIsRefusedBeforeTheRun) {
  const ScratchDir scratch;
  ASSERT_EQ(::mkfifo((scratch / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((scratch / "lines.drcov.info").c_str(), 0600), 0);
  const struct {
    std::string path, error;
  } cases[] = {
      {scratch / "fifo", "is not a regular file"},
      {scratch / "lines.drcov", "lines.drcov.info' is not a regular file"},  // the tracefile beside it
      {scratch.Path(), "is a directory, not a file"},
      {"/dev/null", "is not a regular file"},
      {scratch / "no-such-dir/x.drcov", "no directory"},
  };
  for (const auto &c : cases) {
    const Streams streams = PeisimStreams("--coverage " + c.path);
    EXPECT_EQ(streams.status, 2) << c.path;
    EXPECT_EQ(Lines(streams.err), 1u) << streams.err;
    EXPECT_NE(streams.err.find(c.error), std::string::npos) << streams.err;
    EXPECT_EQ(streams.out, "") << c.path;
  }
}

}  // namespace
