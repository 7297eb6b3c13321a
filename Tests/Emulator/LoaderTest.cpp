// Image files the platform refuses before anything runs, each with one
// line of error text.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Tests/Common/EngineFixture.h"
#include "Support/LittleEndian.h"
#include "Tests/Common/TinyImage.h"

namespace {

using emutest::ShippedImage;
using Bytes = std::vector<uint8_t>;

// The result is dereferenced unchecked, so the caller must pass an offset that leaves four bytes
// in the file. The header helpers below build on this and hold only while the fields they follow
// are intact.
uint32_t U32(const Bytes &file, size_t at) { return *support::ReadLe32(file, at); }
// Overwrites in place and never grows the file: the whole field must already lie inside it.
void Put32(Bytes &file, size_t at, uint32_t value) { support::PutLe32(&file[at], value); }
void Put16(Bytes &file, size_t at, uint16_t value) { support::PutLe16(&file[at], value); }

// Offsets of the headers in a PE file.
size_t PeHeader(const Bytes &file) { return U32(file, 0x3C); }
// The 4-byte signature and the 20-byte COFF header come first, hence 24.
size_t OptionalHeader(const Bytes &file) { return PeHeader(file) + 24; }
// PE32 has 96 bytes of fixed fields before the directories, and each entry is 8 bytes: the RVA,
// then the size 4 bytes in. Index 5 is at 96 + 40 = 136.
size_t Directory(const Bytes &file, unsigned index) { return OptionalHeader(file) + 96 + 8 * index; }
// The section table follows the optional header, whose size is a 16-bit field 20 bytes past the
// signature's start. It is read from the file, not assumed.
size_t FirstSection(const Bytes &file) {
  return OptionalHeader(file) + *support::ReadLe16(file, PeHeader(file) + 20);
}

// One way to spoil a good file: apply edits the bytes in place, and may shorten them.
struct Corruption {
  const char *name;
  std::function<void(Bytes &)> apply;
  std::string error;  // the whole line
};

// Each entry spoils one thing and leaves the rest as shipped, so the expected line belongs to that
// change alone. Offsets are worked out inside each lambda, from the file it is given.
const std::vector<Corruption> Corruptions = {
    {"TruncatedInTheDosHeader", [](Bytes &f) { f.resize(40); }, "not a PE image: DOS header truncated"},
    {"TruncatedInTheSections", [](Bytes &f) { f.resize(f.size() / 2); }, "section '.text' lies outside the file"},
    {"NoMz", [](Bytes &f) { f[0] = 'X'; }, "not a PE image: no DOS signature"},
    {"NoPeSignature", [](Bytes &f) { f[PeHeader(f) + 1] = 'X'; }, "not a PE image: no PE signature"},
    {"MachineX64", [](Bytes &f) { Put16(f, PeHeader(f) + 4, 0x8664); }, "PE image is not for i386 (machine 0x8664)"},
    {"Pe32PlusMagic", [](Bytes &f) { Put16(f, OptionalHeader(f), 0x20B); },
     "PE image is not PE32 (optional header magic is not 0x10b)"},
    {"SectionRawDataOutsideTheFile", [](Bytes &f) { Put32(f, FirstSection(f) + 20, 0x7FFFFF00); },
     "section '.text' lies outside the file"},
    {"RelocationBlockOutOfBounds",
     [](Bytes &f) {
       // SizeOfImage is 56 bytes into the optional header. A 16-byte block starting 4 bytes before
       // that end runs 12 bytes past it: with 0x5000, from 0x4FFC to 0x500C.
       const uint32_t sizeOfImage = U32(f, OptionalHeader(f) + 56);
       Put32(f, Directory(f, pe::BaseRelocationDirectory), sizeOfImage - 4);
       Put32(f, Directory(f, pe::BaseRelocationDirectory) + 4, 16);
     },
     "relocation block outside the image"},
    {"ExportDirectoryOutOfBounds", [](Bytes &f) { Put32(f, Directory(f, pe::ExportDirectory), 0x00FFFFF0); },
     "export directory outside the image"},
};

class CorruptedImage : public testing::TestWithParam<Corruption> {};

// Works on a copy, since the shipped image is shared with the other tests. The check for an empty
// file comes first because the edits index into the bytes.
TEST_P(CorruptedImage, IsRejectedWithOneLine) {
  ASSERT_FALSE(ShippedImage().file.empty());
  Bytes file = ShippedImage().file;
  GetParam().apply(file);
  const auto image = pe::Parse(std::move(file));
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), GetParam().error);
}

// The names become part of the test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Loader, CorruptedImage, testing::ValuesIn(Corruptions),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Loader, ShippedImageHasItsRelocationsAndExports) {
  const pe::Image &image = ShippedImage();
  EXPECT_FALSE(image.relocations.empty());
  for (const char *name : {"DebugLevelPeimEntry", "DebugPrint", "DebugAssert", "AsciiStrLen"}) {
    EXPECT_TRUE(image.exports.count(name)) << name;
  }
  auto engine = emutest::EngineFor(image);
  ASSERT_TRUE(engine);
  // Addresses in the engine are the image's RVAs moved by the load base, for the entry point and
  // for exported routines alike.
  EXPECT_EQ(engine->EntryPoint(), engine->LoadBase() + image.entryRva);
  EXPECT_EQ(engine->RoutineAddress(sim::Routine::DebugPrint), engine->LoadBase() + image.exports.at("DebugPrint"));
}

// Well-formed files the platform still cannot run.
TEST(Loader, PlatformRefusesImagesItCannotHost) {
  const struct {
    const char *name;
    std::function<void(tiny::Spec &)> change;
    std::string error;
  } cases[] = {
      {"imports", [](tiny::Spec &s) { s.importDirectory = true; },
       "the image imports symbols, which this platform cannot bind"},
      {"too large", [](tiny::Spec &s) { s.sizeOfImage = 0x200000; },
       "the image (2097152 bytes in memory) does not fit in the 1024 KiB flash window"},
  };
  for (const auto &c : cases) {
    // A fresh spec for each case keeps one change from reaching the next. The code is a lone ret.
    tiny::Spec spec;
    spec.text = {0xC3};
    c.change(spec);
    // Parsing has to succeed here: the refusal under test comes from Create.
    const pe::Image image = emutest::Parsed(tiny::Build(spec));
    const auto engine = emu::EmulatedEngine::Create(image);
    ASSERT_FALSE(engine) << c.name;
    EXPECT_EQ(engine.error(), c.error) << c.name;
  }
}

// Flash the platform cannot map: each says what is wrong with where it
// lies in the window 0xFFF00000 to 4 GiB, with its size.
TEST(Loader, PlatformRefusesFlashOutsideItsWindow) {
  // The image stays the same and good throughout; only the flash range varies. Ends are past 32
  // bits: 0xFFFFF000 + 0x3000 is 0x100002000, 8192 bytes beyond 4 GiB. The range at 0xFFFFF010 is
  // also off a page boundary, yet the line expected is the one about its end.
  const pe::Image image = emutest::Parsed(tiny::Build(std::vector<uint8_t>{0xC3}));
  const struct {
    uint32_t base;
    size_t size;
    std::string error;
  } cases[] = {
      {0xFFF00010, 0x2000, "flash of 8192 bytes at 0xfff00010 does not start on a page boundary (a multiple of 4096)"},
      {0xFFE00000, 0x2000, "flash of 8192 bytes at 0xffe00000 starts below the 1024 KiB flash window at 0xfff00000"},
      {0x00000000, 0x2000, "flash of 8192 bytes at 0x00000000 starts below the 1024 KiB flash window at 0xfff00000"},
      {0xFFFFF000, 0x3000,
       "flash of 12288 bytes at 0xfffff000 ends 8192 bytes past the end of the 1024 KiB flash window at 0xfff00000"},
      {0xFFFFF010, 0x1000,
       "flash of 4096 bytes at 0xfffff010 ends 16 bytes past the end of the 1024 KiB flash window at 0xfff00000"},
      {0xFFF00000, 0, "flash of 0 bytes at 0xfff00000 holds nothing to run"},
  };
  for (const auto &c : cases) {
    const std::vector<uint8_t> bytes(c.size, 0);
    const auto engine = emu::EmulatedEngine::Create(image, {bytes, c.base, c.base});
    // These cases have no name, so the expected error identifies the one that failed.
    ASSERT_FALSE(engine) << c.error;
    EXPECT_EQ(engine.error(), c.error);
  }
}

}  // namespace
