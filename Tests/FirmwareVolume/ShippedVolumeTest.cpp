// The built DebugLevelPei.ffs and DebugLevelPei.fv, read byte by byte as
// PI Volume 3 lays them out, with no help from the project's reader.
#include <gtest/gtest.h>

#include <numeric>
#include <optional>

#include "PeImage/PeImage.h"
#include "Support/LittleEndian.h"
#include "Tests/FirmwareVolume/VolumeFixture.h"

namespace {

using fvtest::Bytes;
using fvtest::ReadBytes;

// ModuleFileGuid eb00db50-c654-460f-8d7a-0e444fd32b45, stored field by field little-endian.
const Bytes ModuleFileName = {0x50, 0xdb, 0x00, 0xeb, 0x54, 0xc6, 0x0f, 0x46,
                              0x8d, 0x7a, 0x0e, 0x44, 0x4f, 0xd3, 0x2b, 0x45};
// EFI_FIRMWARE_FILE_SYSTEM2_GUID 8c8ce578-8a3d-4f1c-9935-896185c32dd3.
const Bytes FileSystem2 = {0x78, 0xe5, 0x8c, 0x8c, 0x3d, 0x8a, 0x1c, 0x4f,
                           0x99, 0x35, 0x89, 0x61, 0x85, 0xc3, 0x2d, 0xd3};

uint32_t Le(const Bytes &bytes, size_t at, size_t width) { return uint32_t(*support::ReadLe(bytes, at, width)); }
uint8_t Sum(const Bytes &bytes, size_t from, size_t to) {
  return uint8_t(std::accumulate(bytes.begin() + long(from), bytes.begin() + long(to), 0u));
}
Bytes Slice(const Bytes &bytes, size_t at, size_t size) {
  return Bytes(bytes.begin() + long(at), bytes.begin() + long(at + size));
}
Bytes Utf16(const std::string &text) {
  Bytes out;
  for (char c : text) out.insert(out.end(), {uint8_t(c), 0});
  out.insert(out.end(), {0, 0});
  return out;
}

// The build's choice of image section: PE32, or TE with DEBUGLEVELPEI_FFS_TE.
constexpr bool TeForm = DEBUG_LEVEL_PEI_FFS_TE;
constexpr uint8_t ImageSectionType = TeForm ? 0x12 : 0x10;

// The bytes of the image section, for the image loaded at its first byte's
// flash address (at the base it was linked for when none): the PE32 image as
// a loader lays it out there, its ImageBase naming the base; or its TE form,
// the TE header in place of the StrippedSize bytes of headers, running with
// the base 40 - StrippedSize bytes before the TE header.
uint32_t StrippedSize(const pe::Image &efi) {
  const size_t newHeader = Le(efi.file, 0x3c, 4);
  return uint32_t(newHeader + 24 + Le(efi.file, newHeader + 20, 2));
}
uint32_t RunBase(const pe::Image &efi, uint32_t address) { return TeForm ? address + 40 - StrippedSize(efi) : address; }

Bytes ExpectedImage(const pe::Image &efi, std::optional<uint32_t> address) {
  const size_t newHeader = Le(efi.file, 0x3c, 4);
  const uint32_t stripped = StrippedSize(efi);
  const uint32_t base = address ? RunBase(efi, *address) : efi.imageBase;
  Bytes loaded = pe::InPlace(efi, base);
  support::PutLe32(&loaded[newHeader + 24 + 28], base);
  if (!TeForm) return loaded;
  Bytes te(40, 0);
  support::PutLe16(&te[0], 0x5a56);  // "VZ"
  support::PutLe16(&te[2], efi.machine);
  te[4] = uint8_t(efi.sections.size());
  te[5] = uint8_t(efi.subsystem);
  support::PutLe16(&te[6], uint16_t(stripped));
  support::PutLe32(&te[8], efi.entryRva);
  support::PutLe32(&te[12], Le(efi.file, newHeader + 24 + 20, 4));  // BaseOfCode
  support::PutLe(&te[16], base, 8);
  for (auto [index, at] : {std::pair<size_t, size_t>{5, 24}, {6, 32}}) {  // base relocations, debug
    support::PutLe32(&te[at], efi.directories[index].rva);
    support::PutLe32(&te[at + 4], efi.directories[index].size);
  }
  te.insert(te.end(), loaded.begin() + stripped, loaded.end());
  return te;
}

struct RawSection {
  uint8_t type;
  size_t offset;  // of its data
  size_t size;    // of its data
};

// The sections of the file at offset: a 3-byte size and a type, each on a
// 4-byte boundary of the file.
std::vector<RawSection> SectionsOf(const Bytes &bytes, size_t file) {
  std::vector<RawSection> sections;
  const size_t end = file + Le(bytes, file + 20, 3);
  for (size_t at = file + 24; at < end; at = file + (at - file + Le(bytes, at, 3) + 3) / 4 * 4) {
    sections.push_back({bytes[at + 3], at + 4, Le(bytes, at, 3) - 4u});
    if (Le(bytes, at, 3) < 4) break;
  }
  return sections;
}

// The FFS file at offset: its header checks, and its sections, in order:
// the dependency TRUE END, the image, "DebugLevelPei", the version. Returns
// where the image's bytes lie.
RawSection CheckModuleFile(const Bytes &bytes, size_t file) {
  EXPECT_EQ(Slice(bytes, file, 16), ModuleFileName);
  EXPECT_EQ(bytes[file + 18], 0x06) << "EFI_FV_FILETYPE_PEIM";
  const size_t size = Le(bytes, file + 20, 3);
  // The header sums to zero with State and IntegrityCheck.Checksum.File taken as zero.
  EXPECT_EQ(uint8_t(Sum(bytes, file, file + 24) - bytes[file + 17] - bytes[file + 23]), 0);
  // FFS_ATTRIB_CHECKSUM: the data and IntegrityCheck.Checksum.File sum to zero.
  EXPECT_EQ(bytes[file + 19] & 0x40, 0x40);
  EXPECT_EQ(uint8_t(Sum(bytes, file + 24, file + size) + bytes[file + 17]), 0);
  // EFI_FILE_HEADER_CONSTRUCTION, _HEADER_VALID and _DATA_VALID, erase polarity 1.
  EXPECT_EQ(bytes[file + 23], 0xf8);

  const auto sections = SectionsOf(bytes, file);
  std::vector<uint8_t> types;
  for (const RawSection &section : sections) types.push_back(section.type);
  EXPECT_EQ(types, (std::vector<uint8_t>{0x1b, ImageSectionType, 0x15, 0x14})) << "PEI_DEPEX, PE32 or TE, USER_INTERFACE, VERSION";
  if (sections.size() != 4) return {};
  EXPECT_EQ(Slice(bytes, sections[0].offset, sections[0].size), (Bytes{0x06, 0x08})) << "TRUE END";
  EXPECT_EQ(Slice(bytes, sections[2].offset, sections[2].size), Utf16("DebugLevelPei"));
  Bytes version = {0, 0};
  const Bytes text = Utf16(PROJECT_VERSION);
  version.insert(version.end(), text.begin(), text.end());
  EXPECT_EQ(Slice(bytes, sections[3].offset, sections[3].size), version);
  EXPECT_EQ(file + size, sections[3].offset + sections[3].size) << "the file ends with its last section";
  return sections[1];
}

TEST(ShippedVolume, FfsHoldsTheImageAsItShips) {
  const Bytes ffs = ReadBytes(DEBUG_LEVEL_PEI_FFS);
  auto efi = pe::Load(DEBUG_LEVEL_PEI_IMAGE);
  ASSERT_TRUE(efi) << efi.error();
  ASSERT_GT(ffs.size(), 24u);
  EXPECT_EQ(Le(ffs, 20, 3), ffs.size());
  const RawSection image = CheckModuleFile(ffs, 0);
  EXPECT_EQ(Slice(ffs, image.offset, image.size), ExpectedImage(*efi, std::nullopt)) << "the .ffs holds the .efi as it is linked";
}

TEST(ShippedVolume, VolumeHoldsTheFileWithItsImageRebasedToWhereItLies) {
  const Bytes fv = ReadBytes(DEBUG_LEVEL_PEI_FV);
  const Bytes ffs = ReadBytes(DEBUG_LEVEL_PEI_FFS);
  auto efi = pe::Load(DEBUG_LEVEL_PEI_IMAGE);
  ASSERT_TRUE(efi) << efi.error();
  ASSERT_GE(fv.size(), 72u);

  // EFI_FIRMWARE_VOLUME_HEADER.
  EXPECT_EQ(Slice(fv, 0, 16), Bytes(16, 0)) << "ZeroVector";
  EXPECT_EQ(Slice(fv, 16, 16), FileSystem2);
  EXPECT_EQ(Le(fv, 32, 8), fv.size()) << "FvLength";
  EXPECT_EQ(Le(fv, 40, 4), 0x4856465fu) << "_FVH";
  EXPECT_EQ(Le(fv, 44, 4) & 0x800, 0x800u) << "EFI_FVB2_ERASE_POLARITY";
  const size_t headerLength = Le(fv, 48, 2);
  uint16_t sum = 0;
  for (size_t at = 0; at < headerLength; at += 2) sum = uint16_t(sum + Le(fv, at, 2));
  EXPECT_EQ(sum, 0) << "the header's 16-bit words sum to zero";
  EXPECT_EQ(fv[55], 2) << "Revision";
  uint64_t mapped = 0;
  size_t entry = 56;
  for (; Le(fv, entry, 4) != 0 || Le(fv, entry + 4, 4) != 0; entry += 8) mapped += uint64_t(Le(fv, entry, 4)) * Le(fv, entry + 4, 4);
  EXPECT_EQ(mapped, fv.size()) << "the block map covers the volume";
  EXPECT_EQ(entry + 8, headerLength) << "the block map ends the header";

  // The file, on the first 8-byte boundary after the header, then free space.
  const size_t file = (headerLength + 7) / 8 * 8;
  const RawSection image = CheckModuleFile(fv, file);
  const size_t end = file + Le(fv, file + 20, 3);
  ASSERT_LT(end, fv.size()) << "free space";
  EXPECT_EQ(Slice(fv, end, fv.size() - end), Bytes(fv.size() - end, 0xff)) << "erased with polarity 1";

  // The image, fixed up for where it lies in flash.
  const uint32_t address = DEBUG_LEVEL_PEI_FV_ADDRESS + uint32_t(image.offset);
  EXPECT_EQ(Slice(fv, image.offset, image.size), ExpectedImage(*efi, address));
  EXPECT_EQ(RunBase(*efi, address) % efi->sectionAlignment, 0u);

  // Outside the image section and the file checksum, the file is the .ffs.
  Bytes inVolume = Slice(fv, file, ffs.size());
  Bytes shipped = ffs;
  for (Bytes *bytes : {&inVolume, &shipped}) {
    (*bytes)[17] = 0;
    std::fill(bytes->begin() + long(image.offset - file), bytes->begin() + long(image.offset - file + image.size), 0);
  }
  EXPECT_EQ(inVolume, shipped);
}

}  // namespace
