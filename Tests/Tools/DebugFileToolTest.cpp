// The debug-file tool's renaming of COFF symbols on each layout lld-link
// writes: the symbol and string tables end the file, the strings padded with
// zeros to the file alignment or not; anything else after them is refused
// with one line, the file untouched.
#include <gtest/gtest.h>

#include <string>

#include "PeImage/PeImage.h"
#include "Support/LittleEndian.h"
#include "Tests/Common/TinyImage.h"
#include "Tools/debugfile/SourceNames.h"

namespace {

// PE/COFF: an 18-byte symbol record; a name of more than 8 bytes is 4 zero
// bytes, then its offset in the string table, whose first 4 bytes are its size.
constexpr size_t SymbolBytes = 18;
const std::string LongName = "?SendDebugRecord@?A0x53252A61@@YAXIPBDEPBEI@Z";
const std::string ShortName = "?Go@@YAX";  // exactly 8 bytes, held in the record

void AppendSymbol(std::vector<uint8_t> &file, const std::string &inlineName, uint32_t stringOffset) {
  std::vector<uint8_t> record(SymbolBytes, 0);
  if (inlineName.empty()) {
    support::PutLe32(record.data() + 4, stringOffset);
  } else {
    std::copy(inlineName.begin(), inlineName.end(), record.begin());
  }
  record[12] = 1;     // SectionNumber: .text
  record[16] = 2;     // StorageClass: IMAGE_SYM_CLASS_EXTERNAL
  file.insert(file.end(), record.begin(), record.end());
}

// A tiny image, then its two symbols and their strings, then tail.
std::vector<uint8_t> WithSymbols(const std::vector<uint8_t> &tail) {
  std::vector<uint8_t> file = tiny::Build({0xC3});
  const uint32_t pe = *support::ReadLe32(file, 0x3C);
  support::PutLe32(file.data() + pe + 12, uint32_t(file.size()));  // PointerToSymbolTable
  support::PutLe32(file.data() + pe + 16, 2);                      // NumberOfSymbols
  AppendSymbol(file, "", 4);
  AppendSymbol(file, ShortName, 0);
  support::AppendLe(file, 4 + LongName.size() + 1, 4);
  file.insert(file.end(), LongName.begin(), LongName.end());
  file.push_back(0);
  file.insert(file.end(), tail.begin(), tail.end());
  return file;
}

// The names of the file's symbols, as a reader of the tables finds them.
std::vector<std::string> SymbolNames(const std::vector<uint8_t> &file) {
  const uint32_t pe = *support::ReadLe32(file, 0x3C);
  const uint32_t table = *support::ReadLe32(file, pe + 12), count = *support::ReadLe32(file, pe + 16);
  const size_t strings = table + count * SymbolBytes;
  std::vector<std::string> names;
  for (uint32_t index = 0; index < count; ++index) {
    const uint8_t *symbol = file.data() + table + index * SymbolBytes;
    if (*support::ReadLe32(file, table + index * SymbolBytes) == 0) {
      names.emplace_back(reinterpret_cast<const char *>(file.data() + strings + *support::ReadLe32(file, table + index * SymbolBytes + 4)));
    } else {
      names.emplace_back(reinterpret_cast<const char *>(symbol), strnlen(reinterpret_cast<const char *>(symbol), 8));
    }
  }
  return names;
}

TEST(DebugFileTool, RenamesTheSymbolsOfEveryLayoutLldLinkWrites) {
  const std::vector<uint8_t> unpadded = WithSymbols({});
  const size_t alignment = tiny::FileAlignment;
  const std::vector<uint8_t> padding(alignment - unpadded.size() % alignment, 0);
  std::vector<uint8_t> expected;
  for (const auto &tail : {std::vector<uint8_t>{}, padding}) {
    std::vector<uint8_t> file = WithSymbols(tail);
    auto image = pe::Parse(file);
    ASSERT_TRUE(image) << image.error();
    const auto renamed = debugfile::RenameSymbols(file, *image);
    ASSERT_TRUE(renamed) << tail.size() << " bytes of padding: " << renamed.error();
    EXPECT_EQ(SymbolNames(file), (std::vector<std::string>{"_SendDebugRecord", "_Go"})) << tail.size();
    // The new string table ends the file, whatever padding the old one had.
    const uint32_t size = *support::ReadLe32(file, unpadded.size() - LongName.size() - 1 - 4);
    EXPECT_EQ(size, 4 + LongName.size() + 1 + std::string("_SendDebugRecord").size() + 1);
    if (expected.empty()) expected = file;
    EXPECT_EQ(file, expected) << tail.size() << " bytes of padding";
  }
}

TEST(DebugFileTool, RefusesWhatFollowsTheStringsButItsPadding) {
  const size_t unpadded = WithSymbols({}).size(), alignment = tiny::FileAlignment;
  std::vector<uint8_t> notZero(alignment - unpadded % alignment, 0);
  notZero.back() = 0x5A;
  const struct {
    const char *name;
    std::vector<uint8_t> tail;
    size_t stringsSize;  // 0: as written
    const char *says;
  } cases[] = {
      {"a non-zero byte in the padding", notZero, 0, "are not its zero padding to the file alignment (4096)"},
      {"zeros past the alignment", std::vector<uint8_t>(notZero.size() + alignment, 0), 0,
       "are not its zero padding to the file alignment (4096)"},
      {"a string table longer than the file", {}, 0x10000, "the COFF string table lies past the end of the file"},
  };
  for (const auto &c : cases) {
    std::vector<uint8_t> file = WithSymbols(c.tail);
    if (c.stringsSize != 0) support::PutLe32(file.data() + unpadded - LongName.size() - 1 - 4, uint32_t(c.stringsSize));
    const std::vector<uint8_t> before = file;
    auto image = pe::Parse(file);
    ASSERT_TRUE(image) << c.name << ": " << image.error();
    const auto renamed = debugfile::RenameSymbols(file, *image);
    ASSERT_FALSE(renamed) << c.name;
    EXPECT_NE(renamed.error().find(c.says), std::string::npos) << c.name << ": " << renamed.error();
    EXPECT_EQ(file, before) << c.name;
  }
}

}  // namespace
