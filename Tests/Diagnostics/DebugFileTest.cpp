// The build's debug file: the shipped image carries no debug data, the
// debug file describes the very bytes of the shipped image's code, its
// names and lines agree with what the image holds, a copy of the image
// fixed up for another address (a volume's) is described from the image's
// link base, and a debug file of another build is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "Diagnostics/DebugFile.h"
#include "Diagnostics/DwarfReader.h"
#include "Support/LittleEndian.h"
#include "Tests/Common/EngineFixture.h"
#include "Tests/Common/ScratchDir.h"

namespace {

const pe::Image &DebugImage() {
  static const pe::Image image = [] {
    auto loaded = pe::Load(diagnostics::DebugFilePath(DEBUG_LEVEL_PEI_IMAGE));
    if (!loaded) ADD_FAILURE() << loaded.error();
    return loaded ? *loaded : pe::Image{};
  }();
  return image;
}

// IMAGE_FILE_HEADER.PointerToSymbolTable and NumberOfSymbols; the debug
// data directory (index 6).
TEST(DebugFile, ShippedImageHoldsNoDebugData) {
  const pe::Image &image = emutest::ShippedImage();
  const uint32_t pe = *support::ReadLe32(image.file, 0x3C);
  EXPECT_EQ(*support::ReadLe32(image.file, pe + 12), 0u);
  EXPECT_EQ(*support::ReadLe32(image.file, pe + 16), 0u);
  ASSERT_GT(image.directories.size(), 6u);
  EXPECT_EQ(image.directories[6].size, 0u);
  for (const pe::Section &section : image.sections) EXPECT_NE(section.name.rfind(".debug", 0), 0u) << section.name;
}

TEST(DebugFile, DescribesTheShippedCode) {
  const pe::Image &image = emutest::ShippedImage(), &debug = DebugImage();
  const auto describes = diagnostics::CheckDescribes(debug, image);
  EXPECT_TRUE(describes) << describes.error();
  // The code lies at the same virtual address in both files.
  ASSERT_FALSE(image.sections.empty());
  ASSERT_FALSE(debug.sections.empty());
  EXPECT_EQ(debug.imageBase + debug.sections[0].virtualAddress, image.imageBase + image.sections[0].virtualAddress);

  auto info = diagnostics::LoadDebugFile(diagnostics::DebugFilePath(DEBUG_LEVEL_PEI_IMAGE), image);
  ASSERT_TRUE(info) << info.error();
  // Every line range lies in the code; the entry point's first byte comes
  // from the module's own source.
  const pe::Section &code = image.sections[0];
  ASSERT_FALSE(info->lines.ranges.empty());
  for (const auto &range : info->lines.ranges) {
    EXPECT_GE(range.begin, code.virtualAddress);
    EXPECT_LE(range.end, code.virtualAddress + code.virtualSize);
  }
  const auto entry = std::find_if(info->lines.ranges.begin(), info->lines.ranges.end(),
                                  [&](const auto &range) { return range.begin == image.entryRva; });
  ASSERT_NE(entry, info->lines.ranges.end());
  EXPECT_TRUE(info->lines.files[entry->file].ends_with("/DebugLevelPei/DebugLevelPei.cpp"))
      << info->lines.files[entry->file];

  // The notify descriptor names the callback: Flags, Guid, then Notify.
  const auto descriptor = info->symbols.Find("ReadOnlyVariable2Notify");
  const auto callback = info->symbols.Find("OnReadOnlyVariable2Installed");
  ASSERT_TRUE(descriptor && callback);
  EXPECT_EQ(*support::ReadLe32(image.file, *descriptor), 0x80000020u);
  EXPECT_EQ(*support::ReadLe32(image.file, *descriptor + 8), image.imageBase + *callback);
  EXPECT_EQ(info->symbols.Find("DebugLevelPeimEntry"), image.entryRva);
}

// The shipped image as a volume holds it: fixed up for base, its header's
// ImageBase (the optional header's, PE/COFF offset 28) saying so.
pe::Image RebasedCopy(uint32_t base) {
  const pe::Image &image = emutest::ShippedImage();
  std::vector<uint8_t> bytes = pe::InPlace(image, base);
  bytes.resize(image.file.size());
  support::PutLe32(&bytes[*support::ReadLe32(bytes, 0x3C) + 24 + 28], base);
  auto parsed = pe::Parse(std::move(bytes));
  EXPECT_TRUE(parsed) << parsed.error();
  return parsed ? *parsed : pe::Image{};
}

// A copy fixed up to run at another address is described by the same debug
// file, whose addresses still count from the base the image was linked
// for: the same names and lines at the same image offsets.
TEST(DebugFile, DescribesACopyFixedUpElsewhereFromTheLinkBase) {
  const pe::Image &image = emutest::ShippedImage();
  const pe::Image copy = RebasedCopy(0xfff0006c);
  ASSERT_EQ(copy.imageBase, 0xfff0006cu);
  EXPECT_EQ(diagnostics::LinkBase(DebugImage(), copy), image.imageBase);
  EXPECT_EQ(diagnostics::LinkBase(DebugImage(), image), image.imageBase);
  const auto describes = diagnostics::CheckDescribes(DebugImage(), copy);
  EXPECT_TRUE(describes) << describes.error();

  const std::string path = diagnostics::DebugFilePath(DEBUG_LEVEL_PEI_IMAGE);
  const auto linked = diagnostics::LoadDebugFile(path, image), moved = diagnostics::LoadDebugFile(path, copy);
  ASSERT_TRUE(linked && moved);
  EXPECT_EQ(moved->linkBase, image.imageBase);
  ASSERT_EQ(moved->symbols.All().size(), linked->symbols.All().size());
  for (size_t at = 0; at < linked->symbols.All().size(); ++at) {
    EXPECT_EQ(moved->symbols.All()[at].name, linked->symbols.All()[at].name);
    EXPECT_EQ(moved->symbols.All()[at].rva, linked->symbols.All()[at].rva);
  }
  ASSERT_EQ(moved->lines.ranges.size(), linked->lines.ranges.size());
  for (size_t at = 0; at < linked->lines.ranges.size(); ++at) {
    EXPECT_EQ(moved->lines.ranges[at].begin, linked->lines.ranges[at].begin);
    EXPECT_EQ(moved->lines.ranges[at].line, linked->lines.ranges[at].line);
  }

  // A copy with one fixup left at the linked base is no such copy.
  pe::Image half = copy;
  ASSERT_FALSE(half.relocations.empty());
  const uint32_t fixup = half.relocations.front();
  support::PutLe32(&half.file[fixup], *support::ReadLe32(image.file, fixup));
  const auto refused = diagnostics::CheckDescribes(DebugImage(), half);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("differs at image offset"), std::string::npos) << refused.error();
}

struct Mismatch {
  const char *name;
  std::function<void(pe::Image &)> change;
  const char *says;
};

// The check refuses a debug file that differs from the image in any part
// of what it describes.
// The debug file carries what clang leaves out for this target, its
// call-frame information, and names its symbols as the source does: the
// section names come from the COFF string table ("/4" in the header).
TEST(DebugFile, HoldsCallFramesAndSourceNames) {
  const pe::Image &debug = DebugImage();
  std::vector<std::string> names;
  for (const pe::Section &section : debug.sections) names.push_back(section.name);
  for (const char *wanted : {".debug_frame", ".debug_info", ".debug_abbrev", ".debug_line"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), wanted), names.end()) << wanted;
  }
  const auto contents = diagnostics::dwarf::Read(debug.file.data(), debug.file.size(), "debug file");
  ASSERT_EQ(contents.error, "");
  size_t functions = 0;
  for (const auto &symbol : contents.symbols) {
    if (symbol.name.starts_with("??_C@")) continue;  // string literals keep the compiler's names
    EXPECT_EQ(symbol.name.find_first_of("?@"), std::string::npos) << symbol.name;
    functions += symbol.function;
  }
  EXPECT_GE(functions, 8u);

  // Every function has its FDE: the 4-byte initial locations after each
  // CIE pointer of 0 (32-bit DWARF, section 6.4.1).
  const auto frame = std::find_if(debug.sections.begin(), debug.sections.end(),
                                  [](const pe::Section &section) { return section.name == ".debug_frame"; });
  ASSERT_NE(frame, debug.sections.end());
  const auto bytes = std::span(debug.file).subspan(frame->rawOffset, std::min(frame->rawSize, frame->virtualSize));
  std::set<uint64_t> described;
  for (size_t at = 0; at + 8 <= bytes.size();) {
    const uint32_t length = *support::ReadLe32(bytes, at);
    if (length == 0) break;
    if (*support::ReadLe32(bytes, at + 4) != 0xFFFFFFFF) described.insert(*support::ReadLe32(bytes, at + 8));
    at += 4 + length;
  }
  for (const auto &symbol : contents.symbols) {
    if (!symbol.function) continue;
    EXPECT_EQ(described.count(symbol.address), 1u) << symbol.name << " has no call-frame information";
  }
}

TEST(DebugFile, RefusesAnotherBuildsFile) {
  const Mismatch mismatches[] = {
      {"OneCodeByte", [](pe::Image &debug) { debug.file[debug.sections[0].rawOffset + 0x10] ^= 1; },
       "section differs at image offset 0x"},
      // Sections that name another link base, bytes still fixed up for this one.
      {"Base", [](pe::Image &debug) { debug.imageBase += 8; }, "section differs at image offset 0x"},
      {"Entry", [](pe::Image &debug) { debug.entryRva += 1; }, "entry point lies elsewhere"},
      {"AnExport", [](pe::Image &debug) { debug.exports["DebugPrint"] += 1; }, "exports differ"},
      {"AFixup", [](pe::Image &debug) { debug.relocations.pop_back(); }, "relocations differ"},
  };
  for (const Mismatch &mismatch : mismatches) {
    pe::Image debug = DebugImage();
    mismatch.change(debug);
    const auto describes = diagnostics::CheckDescribes(debug, emutest::ShippedImage());
    ASSERT_FALSE(describes) << mismatch.name;
    EXPECT_NE(describes.error().find(mismatch.says), std::string::npos) << mismatch.name << ": " << describes.error();
  }
}

// A stale debug file beside the image is not used: the tools fall back to
// the exports and say why.
TEST(DebugFile, ToolsFallBackToTheExportsWithoutIt) {
  const testscratch::ScratchDir scratch;
  const std::string &dir = scratch.Path();
  std::filesystem::copy_file(DEBUG_LEVEL_PEI_IMAGE, dir + "/DebugLevelPei.efi",
                             std::filesystem::copy_options::overwrite_existing);
  std::vector<uint8_t> stale = DebugImage().file;
  stale[DebugImage().sections[0].rawOffset] ^= 0xFF;
  std::ofstream(dir + "/DebugLevelPei.debug", std::ios::binary)
      .write(reinterpret_cast<const char *>(stale.data()), std::streamsize(stale.size()));
  const diagnostics::ImageSymbols symbols =
      diagnostics::SymbolsFor(dir + "/DebugLevelPei.efi", emutest::ShippedImage());
  EXPECT_FALSE(symbols.symbols.Find("OnReadOnlyVariable2Installed"));
  EXPECT_TRUE(symbols.symbols.Find("DebugPrint"));
  EXPECT_TRUE(symbols.lines.ranges.empty());
  EXPECT_NE(symbols.note.find("does not describe this image"), std::string::npos) << symbols.note;
}

}  // namespace
