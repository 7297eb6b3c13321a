// Which files of a volume are in force, by their states (PI Volume 3,
// EFI_FFS_FILE_STATE): a data-valid file, and a file marked for update
// until the file that replaces it, of the same name, is data valid; and of
// files of one name otherwise in force, which PI does not allow in a
// volume (pad files apart), the first.
#include <gtest/gtest.h>

#include "FirmwareVolume/Listing.h"
#include "FirmwareVolume/Volume.h"
#include "FirmwareVolume/Writer.h"
#include "Support/HexText.h"
#include "Tests/Common/RenameFile.h"

namespace {

using Bytes = std::vector<uint8_t>;

const support::Guid UpdatedFile = *support::ParseGuid("5c1d7e20-3a4b-4f86-9d21-7e0f3b6a2c58");
const support::Guid OtherFile = *support::ParseGuid("a82e4f13-6b90-4c7d-8e15-2f4a9d03b761");

// EFI_FFS_FILE_HEADER's State is its byte 23; the bits set up to each
// state's own, stored inverted in a volume of erase polarity 1.
constexpr size_t FileStateOffset = 23;
constexpr uint8_t StoredHeaderValid = uint8_t(~0x03);
constexpr uint8_t StoredDataValid = uint8_t(~0x07);
constexpr uint8_t StoredMarkedForUpdate = uint8_t(~0x0F);
constexpr uint8_t StoredDeleted = uint8_t(~0x1F);

struct StateCase {
  const char *name;
  support::Guid secondName;
  uint8_t first, second;  // the stored states of the two files, in the order they lie
  bool firstValid, secondValid;
};

const StateCase StateCases[] = {
    // The update finished: the successor alone, wherever it lies.
    {"SuccessorAfter", UpdatedFile, StoredMarkedForUpdate, StoredDataValid, false, true},
    {"SuccessorBefore", UpdatedFile, StoredDataValid, StoredMarkedForUpdate, true, false},
    // Cut off before the successor's data was valid: the old file is still the one.
    {"SuccessorOnlyHeaderValid", UpdatedFile, StoredMarkedForUpdate, StoredHeaderValid, true, false},
    // The old file deleted once the update was done.
    {"OldDeleted", UpdatedFile, StoredDeleted, StoredDataValid, false, true},
    // A data-valid file of another name replaces nothing.
    {"OtherName", OtherFile, StoredMarkedForUpdate, StoredDataValid, true, true},
};

// A volume of the two files, the second then named secondName: the writer
// refuses two files of one name.
Bytes TwoFiles(const support::Guid &firstName, uint8_t type, const support::Guid &secondName) {
  const support::Guid placeholder = *support::ParseGuid("0d6c4b2a-1e3f-4a5b-8c7d-9e0f1a2b3c4d");
  const auto first = fv::BuildSectionFile(firstName, type, {{fv::section_type::Raw, {1, 2, 3}}});
  const auto second = fv::BuildSectionFile(placeholder, type, {{fv::section_type::Raw, {4, 5}}});
  EXPECT_TRUE(first && second);
  if (!first || !second) return {};
  auto bytes = fv::BuildVolume({}, {*first, *second});
  EXPECT_TRUE(bytes) << bytes.error();
  if (!bytes) return {};
  const uint32_t secondAt = 0x48 + uint32_t(first->size() + 7) / 8 * 8;  // after the header, on 8 bytes
  testvolume::RenameFile(*bytes, secondAt, secondName);
  return *bytes;
}

class FileState : public testing::TestWithParam<StateCase> {};

TEST_P(FileState, AFileMarkedForUpdateGivesWayToItsDataValidSuccessor) {
  const StateCase &c = GetParam();
  Bytes bytes = TwoFiles(UpdatedFile, fv::file_type::Freeform, c.secondName);
  auto sound = fv::ReadVolume(bytes, fv::DefaultVolumeAddress);
  ASSERT_TRUE(sound) << sound.error();
  ASSERT_EQ(sound->files.size(), 2u);
  const uint32_t firstAt = sound->files[0].offset, secondAt = sound->files[1].offset;
  // State lies outside both checksums: the volume stays sound.
  bytes[firstAt + FileStateOffset] = c.first;
  bytes[secondAt + FileStateOffset] = c.second;

  const auto volume = fv::ReadVolume(bytes, fv::DefaultVolumeAddress);
  ASSERT_TRUE(volume) << volume.error();
  EXPECT_TRUE(fv::Problems(*volume).empty());
  ASSERT_EQ(volume->files.size(), 2u);
  EXPECT_EQ(volume->files[0].valid(), c.firstValid);
  EXPECT_EQ(volume->files[1].valid(), c.secondValid);
  // The listing names the successor of a file that gave way to it.
  const std::string listing = fv::Listing(*volume);
  const bool firstGaveWay = c.first == StoredMarkedForUpdate && !c.firstValid;
  const bool secondGaveWay = c.second == StoredMarkedForUpdate && !c.secondValid;
  if (firstGaveWay || secondGaveWay) {
    const std::string named = "(marked for update, superseded by the file at " +
                              support::Hex32(firstGaveWay ? secondAt : firstAt) + ")";
    EXPECT_NE(listing.find(named), std::string::npos) << listing;
  } else {
    EXPECT_EQ(listing.find("superseded"), std::string::npos) << listing;
  }
}

INSTANTIATE_TEST_SUITE_P(Pairs, FileState, testing::ValuesIn(StateCases), [](const auto &info) { return std::string(info.param.name); });

// Files of one name, each in force by its state: the first is, the one
// after it is a duplicate, listed as one and a problem of the volume, so
// that a dispatcher runs the PEIM once. Pad files may share a name.
TEST(FileNames, OfFilesOfOneNameInForceTheFirstIs) {
  const struct {
    const char *name;
    uint8_t type;
    uint8_t state;  // stored, of both
    bool duplicate;
  } cases[] = {
      {"two data-valid files", fv::file_type::Freeform, StoredDataValid, true},
      {"two files marked for update, neither replaced", fv::file_type::Freeform, StoredMarkedForUpdate, true},
      {"two pad files", fv::file_type::FfsPad, StoredDataValid, false},
  };
  for (const auto &c : cases) {
    const support::Guid name = c.type == fv::file_type::FfsPad ? support::Guid{} : UpdatedFile;
    Bytes bytes = TwoFiles(name, c.type, name);
    ASSERT_FALSE(bytes.empty()) << c.name;
    // A file of one 3-byte RAW section takes 24 + 4 + 3 bytes.
    const uint32_t firstAt = 0x48, secondAt = firstAt + 32;
    bytes[firstAt + FileStateOffset] = c.state;
    bytes[secondAt + FileStateOffset] = c.state;

    const auto volume = fv::ReadVolume(bytes, fv::DefaultVolumeAddress);
    ASSERT_TRUE(volume) << c.name << ": " << volume.error();
    ASSERT_EQ(volume->files.size(), 2u) << c.name;
    ASSERT_EQ(volume->files[1].offset, secondAt) << c.name;
    EXPECT_TRUE(volume->files[0].valid()) << c.name;
    EXPECT_EQ(volume->files[1].valid(), !c.duplicate) << c.name;
    const auto problems = fv::Problems(*volume);
    const std::string listing = fv::Listing(*volume);
    if (!c.duplicate) {
      EXPECT_TRUE(problems.empty()) << c.name << ": " << problems.front();
      EXPECT_EQ(listing.find("duplicate"), std::string::npos) << listing;
      continue;
    }
    ASSERT_EQ(problems.size(), 1u) << c.name;
    EXPECT_EQ(problems[0], "file " + support::FormatGuid(name) + " at " + support::Hex32(secondAt) +
                               ": a second file in force of the name of the file at " + support::Hex32(firstAt) +
                               ", which alone is taken: PI gives each file of a volume a name of its own");
    EXPECT_NE(listing.find("a duplicate of the file at " + support::Hex32(firstAt) + ", not in force)"), std::string::npos)
        << listing;
  }
}

}  // namespace
