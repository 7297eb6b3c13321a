// The drcov file of several images (version 2: a module table, then blocks
// of 8 bytes, a uint32 offset from the module's start, a uint16 size and a
// uint16 module id), and reading it back into the modules of another run,
// matched by path, or refused; and the lcov tracefile of source lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Diagnostics/Coverage.h"

namespace {

using diagnostics::Block;
using diagnostics::DrcovModule;

std::vector<uint8_t> Bytes(const std::string &text) { return {text.begin(), text.end()}; }

std::string Entry(uint32_t offset, uint16_t size, uint16_t module) {
  const uint8_t bytes[8] = {uint8_t(offset),      uint8_t(offset >> 8), uint8_t(offset >> 16), uint8_t(offset >> 24),
                            uint8_t(size),        uint8_t(size >> 8),   uint8_t(module),       uint8_t(module >> 8)};
  return std::string(reinterpret_cast<const char *>(bytes), 8);
}

const std::vector<DrcovModule> Pair = {{"/b/producer.efi", 0xfff00000, 0x224, 0x1c0},
                                      {"/b/consumer.efi", 0xfff01000, 0x30c, 0x1c0}};

constexpr const char *Header =
    "DRCOV VERSION: 2\nDRCOV FLAVOR: drcov\nModule Table: version 2, count 2\n"
    "Columns: id, base, end, entry, checksum, timestamp, path\n"
    " 0, 0x00000000fff00000, 0x00000000fff00224, 0x00000000fff001c0, 0x00000000, 0x00000000, /b/producer.efi\n"
    " 1, 0x00000000fff01000, 0x00000000fff0130c, 0x00000000fff011c0, 0x00000000, 0x00000000, /b/consumer.efi\n";

TEST(Drcov, EachImageIsAModuleAndEachBlockNamesItsModule) {
  diagnostics::BlockCoverage coverage({{Pair[0].base, Pair[0].size}, {Pair[1].base, Pair[1].size}});
  coverage.OnBlock(0xfff01010, 6);
  coverage.OnBlock(0xfff00200, 4);
  coverage.OnBlock(0xfff00300, 4);  // past the first image, before the second: neither's
  coverage.OnBlock(0x2000, 4);      // the platform's trap page
  const std::string file = diagnostics::DrcovFile(Pair, coverage.Blocks());
  EXPECT_EQ(file, std::string(Header) + "BB Table: 2 bbs\n" + Entry(0x200, 4, 0) + Entry(0x10, 6, 1));
  EXPECT_EQ(coverage.BlocksOf(1).size(), 1u);
  EXPECT_EQ(coverage.BlocksOf(1).front(), (Block{1, 0x10, 6}));
}

// The blocks read back (in any order, some twice) and this run's are kept
// once each, sorted by module, offset and size, however often either adds
// one the other has; the run may go on after they were asked for.
TEST(Drcov, BlocksOfEarlierRunsAndThisOneAreKeptOnceInOrder) {
  diagnostics::BlockCoverage coverage({{Pair[0].base, Pair[0].size}, {Pair[1].base, Pair[1].size}});
  coverage.Add({{1, 0x10, 4}, {0, 0x20, 2}, {1, 0x10, 4}, {0, 0x08, 8}});
  coverage.OnBlock(0xfff00020, 2);  // one read back
  coverage.OnBlock(0xfff01000, 6);
  coverage.OnBlock(0xfff00000, 8);
  coverage.OnBlock(0xfff00000, 4);  // the same offset, another size: another block
  coverage.OnBlock(0xfff01000, 6);
  EXPECT_EQ(coverage.Blocks(), (std::vector<Block>{{0, 0, 4}, {0, 0, 8}, {0, 8, 8}, {0, 0x20, 2}, {1, 0, 6}, {1, 0x10, 4}}));
  coverage.OnBlock(0xfff00008, 8);
  coverage.OnBlock(0xfff00030, 1);
  coverage.Add({{1, 0x20, 2}, {0, 0, 4}});
  EXPECT_EQ(coverage.Blocks(), (std::vector<Block>{{0, 0, 4}, {0, 0, 8}, {0, 8, 8}, {0, 0x20, 2}, {0, 0x30, 1}, {1, 0, 6},
                                                   {1, 0x10, 4}, {1, 0x20, 2}}));
  const auto second = coverage.BlocksOf(1);
  EXPECT_EQ(std::vector<Block>(second.begin(), second.end()), (std::vector<Block>{{1, 0, 6}, {1, 0x10, 4}, {1, 0x20, 2}}));
}

// Another run of the same images, in the other order and from a path
// spelled otherwise: each block goes to its image by path.
TEST(Drcov, BlocksReadBackGoToTheModuleOfTheirPath) {
  const std::string file = std::string(Header) + "BB Table: 2 bbs\n" + Entry(0x200, 4, 0) + Entry(0x10, 6, 1);
  const std::vector<DrcovModule> swapped = {{"/b/./consumer.efi", 0xfff00000, 0x30c, 0x1c0},
                                            {"/b/producer.efi", 0xfff01000, 0x224, 0x1c0}};
  const auto blocks = diagnostics::ReadDrcov(Bytes(file), swapped);
  ASSERT_TRUE(blocks) << blocks.error();
  EXPECT_EQ(*blocks, (std::vector<Block>{{1, 0x200, 4}, {0, 0x10, 6}}));

  // Spelt with separators doubled and names undone by "..", as
  // std::filesystem's lexically_normal reads them.
  const std::vector<DrcovModule> spelt = {{"/b//x/../producer.efi", 0xfff00000, 0x224, 0},
                                          {"/b/x/y/../../consumer.efi", 0xfff01000, 0x30c, 0}};
  const auto read = diagnostics::ReadDrcov(Bytes(file), spelt);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (std::vector<Block>{{0, 0x200, 4}, {1, 0x10, 6}}));
  const std::vector<DrcovModule> other = {{"/b/x/../../producer.efi", 0xfff00000, 0x224, 0}, spelt[1]};
  EXPECT_FALSE(diagnostics::ReadDrcov(Bytes(file), other));

  // The same path twice: the first of the file to the first of the run.
  std::string twice = file;
  twice.replace(twice.find("/b/consumer.efi"), 15, "/b/producer.efi");
  const std::vector<DrcovModule> same = {{"/b/producer.efi", 0xfff00000, 0x224, 0}, {"/b/producer.efi", 0xfff01000, 0x30c, 0}};
  const auto both = diagnostics::ReadDrcov(Bytes(twice), same);
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(*both, (std::vector<Block>{{0, 0x200, 4}, {1, 0x10, 6}}));
}

TEST(Drcov, AFileThatDoesNotFitTheRunIsRefused) {
  const std::string blocks = "BB Table: 1 bbs\n" + Entry(0x10, 6, 1);
  std::string resized = Header;
  resized.replace(resized.find("0x00000000fff0130c"), 18, "0x00000000fff0140c");
  std::string noEnd = Header;
  noEnd.resize(noEnd.size() - 1);
  const struct {
    std::string file, error;
  } cases[] = {
      {"some text\n", "not a drcov file"},
      {std::string(Header) + blocks, ""},  // fits: the cases below differ from it in one point
      {Header + ("BB Table: 1 bbs\n" + Entry(0x10, 6, 2)), "block 0 lies outside its module"},
      {Header + ("BB Table: 1 bbs\n" + Entry(0x30a, 4, 1)), "block 0 lies outside its module"},
      {Header + ("BB Table: 2 bbs\n" + Entry(0x10, 6, 1)), "holds 8 bytes, not 2 blocks"},
      {resized + blocks, "its module '/b/consumer.efi' is not an image of this size (780 bytes)"},
      {noEnd, "module 1 of its table does not end"},
      {std::string(Header).replace(std::string(Header).find(" 1, "), 4, " 4294967297, ") + blocks,
       "module 1 of its table is not a module line"},
      {std::string(Header).replace(std::string(Header).find("consumer"), 8, "producer") + blocks,
       "it holds the blocks of '/b/producer.efi' more often than this run boots it (1)"},
      {std::string(Header).replace(sizeof "DRCOV VERSION: 2\nDRCOV FLAVOR: drcov\nModule Table: version 2, count " - 1, 1, "3") +
           blocks,
       "module 2 of its table is not a module line"},
      {std::string(Header).replace(sizeof "DRCOV VERSION: 2\nDRCOV FLAVOR: drcov\nModule Table: version 2, count " - 1, 1, "0") +
           blocks,
       "does not say how many modules"},
  };
  for (const auto &c : cases) {
    const auto read = diagnostics::ReadDrcov(Bytes(c.file), Pair);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << read.error();
      continue;
    }
    ASSERT_FALSE(read) << c.error;
    EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
  }
  // A module of a path the run does not boot.
  const auto other = diagnostics::ReadDrcov(Bytes(std::string(Header) + blocks), std::span(Pair).first(1));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "it holds the blocks of '/b/consumer.efi', which is not an image of this run");
}

// A module's path stays on its line and names one path: a line break is
// escaped as the report shows it (\x0a, \x0d), and so is a backslash that
// would read as such an escape, so that images whose paths differ only
// there are never taken for each other when a run adds to the file.
TEST(Drcov, PathsThatDifferOnlyByALineBreakStayApart) {
  const struct {
    std::string path, written;
  } paths[] = {
      {"/s/a\nb.efi", "/s/a\\x0ab.efi"},
      {"/s/a_b.efi", "/s/a_b.efi"},
      {"/s/a\\x0ab.efi", "/s/a\\x5cx0ab.efi"},
      {"/s/a\rb.efi", "/s/a\\x0db.efi"},
      {"/s/a\\b.efi", "/s/a\\b.efi"},  // no escape: as it is
      {"/s/a\\x0Ab.efi", "/s/a\\x5cx0Ab.efi"},
      {"/s/a\\x0g.efi", "/s/a\\x0g.efi"},
  };
  std::vector<DrcovModule> modules;
  std::vector<Block> blocks;
  for (const auto &each : paths) {
    blocks.push_back(Block{uint16_t(modules.size()), uint32_t(modules.size()), 1});
    modules.push_back({each.path, uint32_t(0xfff00000 + 0x1000 * modules.size()), 0x100, 0});
  }
  const std::string file = diagnostics::DrcovFile(modules, blocks);
  for (size_t id = 0; id < modules.size(); ++id) {
    EXPECT_NE(file.find(", 0x00000000, 0x00000000, " + paths[id].written + "\n"), std::string::npos) << paths[id].written;
  }
  // Read into a run of the same images, the other way round: each block
  // back to the image of its path.
  const std::vector<DrcovModule> reversed(modules.rbegin(), modules.rend());
  const auto read = diagnostics::ReadDrcov(Bytes(file), reversed);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), modules.size());
  for (const Block &block : *read) EXPECT_EQ(reversed.at(block.module).path, paths[block.offset].path);
  // Without the image of the line break, its module is none of the run's;
  // without the one whose path holds the text \x0a, that one is, named
  // as the file writes each: the two stay apart in the message too.
  const auto without = diagnostics::ReadDrcov(Bytes(file), std::span(reversed).first(modules.size() - 1));
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error(), "it holds the blocks of '/s/a\\x0ab.efi', which is not an image of this run");
  std::vector<DrcovModule> withoutText = modules;
  withoutText.erase(withoutText.begin() + 2);
  const auto withoutTextRead = diagnostics::ReadDrcov(Bytes(file), withoutText);
  ASSERT_FALSE(withoutTextRead);
  EXPECT_EQ(withoutTextRead.error(), "it holds the blocks of '/s/a\\x5cx0ab.efi', which is not an image of this run");
}

// Source paths and function names come from a debug file, which may hold
// any bytes; the tracefile is line by line (geninfo(1)), so a line break in
// either would start a record of its own: it is escaped as in drcov. A comma stays: a name is the rest
// of its line.
TEST(Lcov, APathOrANameStaysOnItsLine) {
  diagnostics::SourceCoverage coverage;
  coverage.files.push_back({"/s/a\nend_of_record\r\nSF:/s/b.c", {{3, true}, {4, false}}});
  coverage.functions.push_back({"f<a, b>\nDA:9,1", 0, 3, true});
  EXPECT_EQ(diagnostics::LcovTracefile(coverage, "t"),
            "TN:t\n"
            "SF:/s/a\\x0aend_of_record\\x0d\\x0aSF:/s/b.c\n"
            "FN:3,f<a, b>\\x0aDA:9,1\nFNDA:1,f<a, b>\\x0aDA:9,1\nFNF:1\nFNH:1\n"
            "DA:3,1\nDA:4,0\nLF:2\nLH:1\nend_of_record\n");
}

}  // namespace
