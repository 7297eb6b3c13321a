// peisim --coverage on the shipped image: the drcov file viewers read, the
// lcov tracefile of source lines and functions, runs added with
// --coverage-append, and the callback and DebugAssert covered when the
// module's behaviour says they run.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <tuple>

#include <nlohmann/json.hpp>

#include "PeImage/PeImage.h"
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

// A drcov file of any number of modules: each module's path, base and
// end, and each block as (module, offset, size), checked against the table.
struct Drcov {
  std::vector<std::tuple<std::string, uint64_t, uint64_t>> modules;
  std::set<std::tuple<uint16_t, uint32_t, uint16_t>> blocks;
  // Those of the module at path, as (offset, size).
  std::set<std::pair<uint32_t, uint16_t>> Of(const std::string &path) const {
    std::set<std::pair<uint32_t, uint16_t>> of;
    for (const auto &[module, offset, size] : blocks) {
      if (std::get<0>(modules.at(module)) == path) of.emplace(offset, size);
    }
    return of;
  }
};
Drcov ReadDrcovFile(const std::string &file) {
  Drcov drcov;
  std::istringstream lines(file);
  std::string line;
  while (std::getline(lines, line) && line.rfind("Columns: ", 0) != 0) {}
  while (std::getline(lines, line) && line.rfind("BB Table: ", 0) != 0) {
    unsigned id = 0;
    unsigned long long base = 0, end = 0;
    int path = 0;
    EXPECT_EQ(std::sscanf(line.c_str(), " %u, %llx, %llx, %*s %*s %*s %n", &id, &base, &end, &path), 3) << line;
    EXPECT_EQ(id, drcov.modules.size());
    drcov.modules.emplace_back(line.substr(size_t(path)), base, end);
  }
  const size_t start = file.find("BB Table: ");
  EXPECT_NE(start, std::string::npos);
  const size_t table = file.find('\n', start) + 1;
  EXPECT_EQ(file.size() - table, 8 * std::stoul(file.substr(start + 10)));
  const auto byte = [&](size_t at) { return uint32_t(uint8_t(file[at])); };
  for (size_t at = table; at + 8 <= file.size(); at += 8) {
    const uint32_t offset = byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 | byte(at + 3) << 24;
    const uint16_t size = uint16_t(byte(at + 4) | byte(at + 5) << 8), module = uint16_t(byte(at + 6) | byte(at + 7) << 8);
    EXPECT_LT(module, drcov.modules.size());
    if (module < drcov.modules.size()) {
      EXPECT_LE(offset + size, std::get<2>(drcov.modules[module]) - std::get<1>(drcov.modules[module]));
    }
    drcov.blocks.emplace(module, offset, size);
  }
  return drcov;
}

// FNDA records of a tracefile by source file name: function name -> ran.
std::map<std::string, std::map<std::string, bool>> FunctionsRunByFile(const std::string &tracefile) {
  std::map<std::string, std::map<std::string, bool>> functions;
  std::istringstream lines(tracefile);
  std::string file;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("SF:", 0) == 0) file = std::filesystem::path(line.substr(3)).filename();
    if (line.rfind("FNDA:", 0) != 0) continue;
    const size_t comma = line.find(',');
    functions[file][line.substr(comma + 1)] = line.substr(5, comma - 5) != "0";
  }
  return functions;
}

// A run of several images: each a module where the platform laid it out
// (the first at 0xfff00000, each on a page of its own after the one
// before), its blocks its own, its source lines in the tracefile; the
// summary and JSON per image; appended to by path, in any order.
TEST(Coverage, EveryImageOfARunIsAModule) {
  const ScratchDir scratch;
  const std::string path = scratch / "pair.drcov";
  const std::string producer = std::filesystem::absolute(TEST_PRODUCERPEIM), consumer = std::filesystem::absolute(TEST_CONSUMERPEIM);
  const auto producerImage = pe::Load(producer), consumerImage = pe::Load(consumer);
  ASSERT_TRUE(producerImage && consumerImage);
  const uint64_t consumerBase = 0xfff00000 + ((producerImage->sizeOfImage + 0xfff) & ~0xfffu);
  const Result run = Peisim("--image " + producer + " --image " + consumer + " --coverage " + path);
  ASSERT_EQ(run.status, 0) << run.out;
  const Drcov first = ReadDrcovFile(ReadText(path));
  ASSERT_EQ(first.modules.size(), 2u);
  EXPECT_EQ(first.modules[0], std::tuple(producer, 0xfff00000ull, 0xfff00000ull + producerImage->sizeOfImage));
  EXPECT_EQ(first.modules[1], std::tuple(consumer, consumerBase, consumerBase + consumerImage->sizeOfImage));
  const auto producerBlocks = first.Of(producer), consumerBlocks = first.Of(consumer);
  EXPECT_FALSE(producerBlocks.empty());
  EXPECT_FALSE(consumerBlocks.empty());
  EXPECT_TRUE(Has(run.out, "coverage: " + std::to_string(first.blocks.size()) + " blocks in " + path + "; lines run "))
      << run.out;
  EXPECT_TRUE(Has(run.out, "\n  " + producer + ": " + std::to_string(producerBlocks.size()) + " blocks; lines run "))
      << run.out;
  EXPECT_TRUE(Has(run.out, "\n  " + consumer + ": " + std::to_string(consumerBlocks.size()) + " blocks; lines run "))
      << run.out;
  const auto functions = FunctionsRunByFile(ReadText(path + ".info"));
  EXPECT_TRUE(functions.at("ProducerPeim.cpp").at("PeimEntry"));
  EXPECT_TRUE(functions.at("ConsumerPeim.cpp").at("PeimEntry"));

  // The consumer first: it waits by notification, which code of its own
  // serves. Its blocks join the first run's by path.
  ASSERT_EQ(Peisim("--image " + consumer + " --image " + producer + " --coverage " + path + " --coverage-append").status, 0);
  const Drcov both = ReadDrcovFile(ReadText(path));
  ASSERT_EQ(both.modules.size(), 2u);
  EXPECT_EQ(std::get<0>(both.modules[0]), consumer);
  EXPECT_EQ(std::get<1>(both.modules[0]), 0xfff00000u);
  const auto consumerBoth = both.Of(consumer);
  EXPECT_TRUE(std::includes(consumerBoth.begin(), consumerBoth.end(), consumerBlocks.begin(), consumerBlocks.end()));
  EXPECT_GT(consumerBoth.size(), consumerBlocks.size());
  const auto producerBoth = both.Of(producer);
  EXPECT_TRUE(std::includes(producerBoth.begin(), producerBoth.end(), producerBlocks.begin(), producerBlocks.end()));

  // A run without one of the file's images cannot add to it: one line, and
  // the file as it was.
  const std::string before = ReadText(path);
  const Streams refused = PeisimStreams("--image " + producer + " --coverage " + path + " --coverage-append");
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(Lines(refused.err), 1u) << refused.err;
  EXPECT_TRUE(Has(refused.err, consumer + "', which is not an image of this run")) << refused.err;
  EXPECT_EQ(ReadText(path), before);

  const Result json = Peisim("--json --image " + producer + " --image " + consumer + " --coverage " + path, false);
  ASSERT_EQ(json.status, 0) << json.out;
  const nlohmann::json coverage = nlohmann::json::parse(json.out).at("coverage");
  ASSERT_EQ(coverage.at("images").size(), 2u) << coverage;
  EXPECT_EQ(coverage.at("images")[1].at("image"), consumer);
  EXPECT_EQ(coverage.at("images")[1].at("blocks"), consumerBlocks.size());
  EXPECT_EQ(coverage.at("images")[1].at("debug_file"), std::filesystem::path(consumer).replace_extension(".debug").string());
  EXPECT_EQ(coverage.at("blocks"), first.blocks.size());
  size_t lines = 0;
  for (const auto &image : coverage.at("images")) lines += image.at("lines_with_code").get<size_t>();
  EXPECT_GE(lines, coverage.at("lines_with_code").get<size_t>());  // a header the two share counts once in all
  EXPECT_GT(coverage.at("lines_with_code").get<size_t>(), coverage.at("images")[1].at("lines_with_code").get<size_t>());
}

// Two images whose paths differ only where one has a line break and the
// other '_': the file names each as its own, so that a run of the one never
// takes the other's blocks (the file as it was, one line), and a run of both
// in the other order gives each its own.
TEST(Coverage, ImagesWhosePathsDifferByALineBreakAreNotTakenForEachOther) {
  const ScratchDir scratch;
  const std::string odd = scratch / "a\nb.efi", plain = scratch / "a_b.efi", path = scratch / "ab.drcov";
  std::filesystem::copy_file(TEST_PRODUCERPEIM, odd);
  std::filesystem::copy_file(TEST_PRODUCERPEIM, plain);
  ASSERT_EQ(PeisimStreams("--image '" + odd + "' --coverage " + path).status, 0);
  const std::string before = ReadText(path);
  EXPECT_TRUE(Has(before, ", " + std::string(scratch / "a\\x0ab.efi") + "\n")) << before;
  const Streams refused = PeisimStreams("--image " + plain + " --coverage " + path + " --coverage-append");
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(Lines(refused.err), 1u) << refused.err;
  EXPECT_TRUE(Has(refused.err, "a\\x0ab.efi', which is not an image of this run")) << refused.err;
  EXPECT_EQ(ReadText(path), before);

  ASSERT_EQ(PeisimStreams("--image '" + odd + "' --image " + plain + " --coverage " + path).status, 0);
  ASSERT_EQ(PeisimStreams("--image " + plain + " --image '" + odd + "' --coverage " + path + " --coverage-append").status, 0);
  const Drcov both = ReadDrcovFile(ReadText(path));
  ASSERT_EQ(both.modules.size(), 2u);
  EXPECT_EQ(std::get<0>(both.modules[0]), plain);
  EXPECT_EQ(std::get<0>(both.modules[1]), std::string(scratch / "a\\x0ab.efi"));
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

  // A path longer than an error line holds is cut, so that the line still
  // ends with the reason.
  const std::filesystem::path deep = std::filesystem::path(scratch.Path()) / std::string(200, 'd') / std::string(200, 'e');
  std::filesystem::create_directories(deep);
  std::filesystem::copy_file(notDrcov, deep / "c.drcov");
  streams = PeisimStreams("--coverage " + (deep / "c.drcov").string() + " --coverage-append");
  EXPECT_EQ(streams.status, 2);
  EXPECT_EQ(Lines(streams.err), 1u) << streams.err;
  EXPECT_TRUE(streams.err.ends_with("' (" + std::to_string((deep / "c.drcov").string().size()) +
                                    " bytes): not a drcov file (version 2)\n"))
      << streams.err;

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

// Coverage written over a file the run reads would destroy it: an image,
// its debug file, the volume, the platform file or a variable's data file
// it names, however the path is spelt, is refused before the run with one
// line, and the file stays as it was.
TEST(Coverage, AFileTheRunReadsIsNotOverwritten) {
  const ScratchDir scratch;
  for (const std::filesystem::path &file :
       {std::filesystem::path(TEST_PRODUCERPEIM), std::filesystem::path(TEST_PRODUCERPEIM).replace_extension(".debug")}) {
    std::filesystem::copy_file(file, scratch / file.filename());
  }
  std::filesystem::copy_file(DEBUG_LEVEL_PEI_FV, scratch / "pei.fv");
  const std::string producer = scratch / "TestProducerPeim.efi", debug = scratch / "TestProducerPeim.debug";
  const std::string images = " --image " + producer + " --image " + DEBUG_LEVEL_PEI_IMAGE;
  const std::string platform = scratch / "platform.toml", data = scratch / "data.bin";
  std::ofstream(platform) << "[[variable]]\nname = \"Extra\"\nguid = \"ec87d643-eba4-4bb5-a1e5-3f3e36b20da9\"\n"
                             "file = \"data.bin\"\n";
  std::ofstream(data) << "variable bytes";
  const struct {
    std::string arguments, error;
  } cases[] = {
      {images + " --coverage " + producer, "it is an image of this run"},
      {images + " --coverage " + scratch / "./TestProducerPeim.efi", "it is an image of this run"},
      {images + " --coverage " + debug + " --coverage-append", "it is a debug file of this run"},
      {" --fv " + scratch / "pei.fv" + " --coverage " + scratch / "pei.fv", "it is the volume of this run"},
      {" --platform " + platform + images + " --coverage " + scratch / "./platform.toml",
       "it is the platform file of this run"},
      {" --platform " + platform + images + " --coverage " + data + " --coverage-append",
       "it is a variable's data file of this run"},
      {images + " --coverage " + scratch / "TestProducerPeim", ""},  // beside them
  };
  for (const auto &c : cases) {
    const auto read = [&] {
      return ReadText(producer) + ReadText(debug) + ReadText(scratch / "pei.fv") + ReadText(platform) + ReadText(data);
    };
    const std::string before = read();
    const Streams streams = PeisimStreams(c.arguments);
    if (c.error.empty()) {
      EXPECT_EQ(streams.status, 0) << streams.err;
      continue;
    }
    EXPECT_EQ(streams.status, 2) << c.arguments;
    EXPECT_EQ(Lines(streams.err), 1u) << streams.err;
    EXPECT_NE(streams.err.find(c.error), std::string::npos) << streams.err;
    EXPECT_EQ(streams.out, "") << c.arguments;
    EXPECT_EQ(read(), before) << c.arguments;
  }
}

}  // namespace
