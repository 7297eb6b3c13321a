// The writer's placing of images: alignment the image's sections need, the
// rebase for execute in place, and the TE form, each checked against the
// PE32 image as the platform's loader lays it out (pe::InPlace).
#include <gtest/gtest.h>

#include "FirmwareVolume/Listing.h"
#include "FirmwareVolume/Volume.h"
#include "FirmwareVolume/Writer.h"
#include "PeImage/PeImage.h"
#include "Support/LittleEndian.h"
#include "Tests/Common/TinyImage.h"
#include "Tests/FirmwareVolume/VolumeFixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

const support::Guid Name = *support::ParseGuid("eb00db50-c654-460f-8d7a-0e444fd32b45");

pe::Image Parsed(Bytes bytes) {
  auto image = pe::Parse(std::move(bytes));
  EXPECT_TRUE(image) << image.error();
  return image ? *image : pe::Image{};
}
pe::Image Shipped() {
  auto image = pe::Load(DEBUG_LEVEL_PEI_IMAGE);
  EXPECT_TRUE(image) << image.error();
  return image ? *image : pe::Image{};
}
// Code that names its own address, so that it has a fixup; its sections
// are 4 KiB aligned.
pe::Image Tiny() { return Parsed(tiny::Build(tiny::Code().Label("entry").Bytes({0xb8}).AddressOf("entry").Bytes({0xc3}).Build())); }

fv::FileSpec Spec(fv::ImageFormat format = fv::ImageFormat::Pe32) {
  fv::FileSpec spec;
  spec.name = Name;
  spec.depex = *fv::ParseDepexText("TRUE END");
  spec.uiName = "DebugLevelPei";
  spec.format = format;
  return spec;
}

// The one image section of the one file of a volume.
const fv::Section *ImageSection(const fv::Volume &volume) {
  const fv::Section *found = nullptr;
  for (const fv::File &file : volume.files) {
    fv::ForEachSection(file.sections, [&](const fv::Section &section, unsigned) {
      if (section.image) found = &section;
    });
  }
  return found;
}

struct Placed {
  Bytes bytes;
  fv::Volume volume;
};
Placed Place(const pe::Image &image, const fv::FileSpec &spec, uint32_t address, bool rebase = true) {
  auto file = fv::BuildFfsFile(spec, image);
  EXPECT_TRUE(file) << file.error();
  fv::VolumeSpec volumeSpec;
  volumeSpec.address = address;
  volumeSpec.rebase = rebase;
  auto bytes = fv::BuildVolume(volumeSpec, {*file});
  EXPECT_TRUE(bytes) << bytes.error();
  auto volume = fv::ReadVolume(*bytes, address);
  EXPECT_TRUE(volume) << volume.error();
  return {*bytes, *volume};
}

// The image as the loader lays it out at base, ImageBase naming base.
Bytes LoadedAt(const pe::Image &image, uint32_t base) {
  Bytes bytes = pe::InPlace(image, base);
  support::PutLe32(&bytes[*support::ReadLe32(image.file, 0x3c) + 24 + 28], base);
  return bytes;
}

TEST(Writer, AlignsTheImageToItsSectionsAndRebasesIt) {
  const pe::Image image = Tiny();
  ASSERT_EQ(image.sectionAlignment, 0x1000u);
  for (uint32_t address : {0xfff00000u, 0xffe01000u}) {
    const Placed placed = Place(image, Spec(), address);
    EXPECT_TRUE(fv::Problems(placed.volume).empty()) << fv::Listing(placed.volume);
    const fv::Section *section = ImageSection(placed.volume);
    ASSERT_NE(section, nullptr);
    const uint32_t base = address + section->dataOffset();
    EXPECT_EQ(base % 0x1000, 0u) << fv::Listing(placed.volume);
    EXPECT_EQ(Bytes(placed.bytes.begin() + section->dataOffset(), placed.bytes.begin() + section->dataOffset() + section->dataSize()),
              LoadedAt(image, base));
    // A pad file puts the file's data on 4 KiB, as FFS_ATTRIB_DATA_ALIGNMENT 5 asks.
    ASSERT_EQ(placed.volume.files.size(), 2u);
    EXPECT_EQ(placed.volume.files[0].type, 0xf0);
    EXPECT_EQ((placed.volume.files[1].attributes >> 3) & 7, 5);
    EXPECT_EQ((placed.volume.attributes >> 16) & 0x1f, 12u) << "EFI_FVB2_ALIGNMENT_4K";
  }
  fv::VolumeSpec unaligned;
  unaligned.address = 0xfff00800;
  const auto volume = fv::BuildVolume(unaligned, {*fv::BuildFfsFile(Spec(), image)});
  ASSERT_FALSE(volume);
  EXPECT_EQ(volume.error(), "the volume's address 0xfff00800 is not aligned to the 4096 bytes its files need");
}

// A fixup on the image's own e_lfanew reads as sound where it was linked,
// and points the headers away once rebased: the volume is refused.
TEST(Writer, AnImageThatNoLongerReadsOnceRebasedIsRefused) {
  tiny::Spec spec;
  spec.text = {0xc3};
  spec.relocations = {0x3c};
  const auto file = fv::BuildFfsFile(Spec(), Parsed(tiny::Build(spec)));
  ASSERT_TRUE(file) << file.error();
  const auto volume = fv::BuildVolume(fv::VolumeSpec{}, {*file});
  ASSERT_FALSE(volume);
  EXPECT_NE(volume.error().find("input file 1: its image, rebased to 0xfff02000, no longer reads: not a PE image"), std::string::npos)
      << volume.error();
}

// PI gives each file of a volume a name of its own, pad files apart: fvtool
// refuses a second file of a name in one line, as bad input, and writes
// no volume; pad files of one name go in.
class WriterNames : public fvtest::VolumeTest {};
TEST_F(WriterNames, TwoFilesOfOneNameAreRefused) {
  const support::Guid other = *support::ParseGuid("a82e4f13-6b90-4c7d-8e15-2f4a9d03b761");
  const auto file = [](const support::Guid &name, uint8_t type, uint8_t data) {
    return *fv::BuildSectionFile(name, type, {{fv::section_type::Raw, {data}}});
  };
  fvtest::WriteBytes(Path("a.ffs"), file(Name, fv::file_type::Freeform, 1));
  fvtest::WriteBytes(Path("b.ffs"), file(other, fv::file_type::Freeform, 2));
  fvtest::WriteBytes(Path("c.ffs"), file(Name, fv::file_type::Peim, 3));  // another type and data: the name alone counts
  fvtest::WriteBytes(Path("pad1.ffs"), file(support::Guid{}, fv::file_type::FfsPad, 4));
  fvtest::WriteBytes(Path("pad2.ffs"), file(support::Guid{}, fv::file_type::FfsPad, 5));

  const fvtest::Outcome refused = Fvtool("build -o twice.fv a.ffs b.ffs c.ffs");
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "fvtool: input file 3: named eb00db50-c654-460f-8d7a-0e444fd32b45 as input file 1 is: "
                         "PI gives each file of a volume a name of its own\n");
  EXPECT_FALSE(std::filesystem::exists(Path("twice.fv")));

  const fvtest::Outcome pads = Fvtool("build -o pads.fv pad1.ffs a.ffs pad2.ffs b.ffs");
  EXPECT_EQ(pads.status, 0) << pads.err;
  EXPECT_EQ(Fvtool("list pads.fv").status, 0);
}

// A PEIM's dependency section holds PI Volume 1's PEI grammar, without the
// DXE opcodes BEFORE, AFTER and SOR; a driver's may hold them.
TEST(Writer, APeimsDependencyHoldsNoDxeOpcode) {
  fv::FileSpec spec = Spec();
  spec.depex = *fv::ParseDepexText("SOR TRUE END");
  for (const uint8_t type : {fv::file_type::Peim, fv::file_type::CombinedPeimDriver}) {
    spec.type = type;
    const auto file = fv::BuildFfsFile(spec, Shipped());
    ASSERT_FALSE(file) << int(type);
    EXPECT_EQ(file.error(), "SOR is not an opcode of a PEI dependency expression");
  }
  spec.type = fv::file_type::Driver;
  EXPECT_TRUE(fv::BuildFfsFile(spec, Shipped()));
}

TEST(Writer, AnImageLeftAtItsLinkedBaseIsNamedAsNotRunningInPlace) {
  const Placed placed = Place(Shipped(), Spec(), 0xfff00000, false);
  const auto problems = fv::Problems(placed.volume);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("its image runs at 0xfff0006c but is fixed up for 0x10000000"), std::string::npos) << problems[0];
}

// PI's TE form: the TE header in place of the StrippedSize bytes of DOS, PE
// and optional headers; the rest is the PE32 image as it runs at the base
// the TE header implies (its address + 40 - StrippedSize).
TEST(Writer, TeFormIsThePe32ImageLessItsHeaders) {
  for (const pe::Image &image : {Shipped(), Tiny()}) {
    const Placed placed = Place(image, Spec(fv::ImageFormat::Te), 0xfff00000);
    EXPECT_TRUE(fv::Problems(placed.volume).empty()) << fv::Listing(placed.volume);
    const fv::Section *section = ImageSection(placed.volume);
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->type, 0x12);
    const Bytes te(placed.bytes.begin() + section->dataOffset(), placed.bytes.begin() + section->dataOffset() + section->dataSize());
    const uint32_t newHeader = *support::ReadLe32(image.file, 0x3c);
    const uint16_t stripped = uint16_t(newHeader + 24 + *support::ReadLe16(image.file, newHeader + 20));
    const uint32_t base = 0xfff00000 + section->dataOffset() + 40 - stripped;
    EXPECT_EQ(*support::ReadLe16(te, 0), 0x5a56) << "VZ";
    EXPECT_EQ(*support::ReadLe16(te, 2), 0x014c);
    EXPECT_EQ(te[4], image.sections.size());
    EXPECT_EQ(te[5], image.subsystem);
    EXPECT_EQ(*support::ReadLe16(te, 6), stripped);
    EXPECT_EQ(*support::ReadLe32(te, 8), image.entryRva);
    EXPECT_EQ(*support::ReadLe(te, 16, 8), base) << "ImageBase";
    EXPECT_EQ(*support::ReadLe32(te, 24), image.directories[pe::BaseRelocationDirectory].rva);
    EXPECT_EQ(*support::ReadLe32(te, 28), image.directories[pe::BaseRelocationDirectory].size);
    EXPECT_EQ(base % image.sectionAlignment, 0u);
    const Bytes loaded = LoadedAt(image, base);
    EXPECT_EQ(Bytes(te.begin() + 40, te.end()), Bytes(loaded.begin() + stripped, loaded.end()));
  }
}

}  // namespace
