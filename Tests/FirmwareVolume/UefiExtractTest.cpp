// fvtool's listing against UEFIExtract (Debian's uefitool-cli), an
// independent reader of PI volumes: for each volume, the volumes, files,
// sections and free space each finds, at the same offsets, of the same
// types and sizes, with the same checksums found valid or invalid.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>

#include "FirmwareVolume/Volume.h"
#include "FirmwareVolume/Writer.h"
#include "Support/Guid.h"
#include "Support/LittleEndian.h"
#include "Tests/Common/RenameFile.h"
#include "Tests/Common/TinyImage.h"
#include "Tests/FirmwareVolume/VolumeFixture.h"

namespace {

using fvtest::Bytes;
using fvtest::Lines;

std::string Hex(uint64_t value, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*llx", width, static_cast<unsigned long long>(value));
  return text;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// UEFIExtract's "1C7Ch" and "AAh, invalid, should be ABh" as this test
// writes them: "1c7c" and "aa invalid ab".
uint64_t HexValue(const std::string &text) { return std::stoull(text.substr(0, text.find('h')), nullptr, 16); }
std::string ChecksumText(const std::string &text, int width) {
  const std::regex form(R"(([0-9A-F]+)h, (valid|invalid)(?:, should be ([0-9A-F]+)h)?)");
  std::smatch match;
  if (!std::regex_match(text, match, form)) return "unreadable " + text;
  std::string out = Hex(HexValue(match[1]), width) + " " + match[2].str();
  if (match[3].matched) out += " " + Hex(HexValue(match[3]), width);
  return out;
}

// One record per volume, file, section and stretch of free space that
// UEFIExtract dumped: each folder of the dump has an info.txt of
// "Key: value" lines (Type comes twice: the kind, then the number).
std::vector<std::string> ExtractRecords(const std::filesystem::path &dump) {
  std::vector<std::string> records;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(dump)) {
    if (entry.path().filename() != "info.txt") continue;
    std::multimap<std::string, std::string> info;
    for (const std::string &line : Lines(fvtest::ReadText(entry.path()))) {
      if (const size_t colon = line.find(": "); colon != std::string::npos) info.emplace(line.substr(0, colon), line.substr(colon + 2));
    }
    const auto one = [&](const std::string &key) { return info.count(key) != 0 ? info.find(key)->second : "?"; };
    const auto second = [&](const std::string &key) {
      auto range = info.equal_range(key);
      return std::distance(range.first, range.second) == 2 ? std::next(range.first)->second : "?";
    };
    const std::string kind = one("Type"), base = Hex(HexValue(one("Base")), 8);
    const std::string size = std::to_string(HexValue(one("Full size")));
    if (kind == "Volume") {
      records.push_back("volume " + base + " " + size + " checksum " + ChecksumText(one("Checksum"), 4));
    } else if (kind == "File") {
      records.push_back("file " + base + " " + Lower(one("File GUID")) + " type " + Lower(Hex(HexValue(second("Type")), 2)) +
                        " " + size + " state " + Lower(Hex(HexValue(one("State")), 2)) + " header " +
                        ChecksumText(one("Header checksum"), 2) + " data " + ChecksumText(one("Data checksum"), 2));
    } else if (kind == "Section") {
      records.push_back("section " + base + " type " + Hex(HexValue(second("Type")), 2) + " " + size);
    } else if (kind == "Free space") {
      records.push_back("free " + base + " " + size);
    }
  }
  std::sort(records.begin(), records.end());
  return records;
}

// The same records from fvtool's listing.
std::vector<std::string> ListingRecords(const std::string &listing) {
  const std::regex volume(R"( *volume at 0x([0-9a-f]{8}) .*, (\d+) bytes, revision .*, header checksum 0x([0-9a-f]{4}) (valid|invalid(?:, should be 0x[0-9a-f]{4})?))");
  const std::regex file(R"( *file ([0-9a-f-]{36}) at 0x([0-9a-f]{8}): .* \(type ([0-9a-f]{2})\), (\d+) bytes, .*, state 0x([0-9a-f]{2}) \([^)]*\), header checksum 0x([0-9a-f]{2}) (valid|invalid(?:, should be 0x[0-9a-f]{2})?), data checksum 0x([0-9a-f]{2}) (valid|invalid(?:, should be 0x[0-9a-f]{2})?))");
  const std::regex section(R"( *section at 0x([0-9a-f]{8}): .* \(type ([0-9a-f]{2})\), (\d+) bytes.*)");
  const std::regex free(R"( *free space at 0x([0-9a-f]{8}): (\d+) bytes)");
  const auto validity = [](std::string text) {
    if (const size_t at = text.find(", should be 0x"); at != std::string::npos) text = text.substr(0, at) + " " + text.substr(at + 14);
    return text;
  };
  std::vector<std::string> records;
  for (const std::string &line : Lines(listing)) {
    std::smatch m;
    if (std::regex_match(line, m, volume)) {
      records.push_back("volume " + m[1].str() + " " + m[2].str() + " checksum " + m[3].str() + " " + validity(m[4]));
    } else if (std::regex_match(line, m, file)) {
      records.push_back("file " + m[2].str() + " " + m[1].str() + " type " + m[3].str() + " " + m[4].str() + " state " +
                        m[5].str() + " header " + m[6].str() + " " + validity(m[7]) + " data " + m[8].str() + " " +
                        validity(m[9]));
    } else if (std::regex_match(line, m, section)) {
      records.push_back("section " + m[1].str() + " type " + m[2].str() + " " + m[3].str());
    } else if (std::regex_match(line, m, free)) {
      records.push_back("free " + m[1].str() + " " + m[2].str());
    } else if (line.find("block map:") == std::string::npos) {
      records.push_back("unmatched listing line: " + line);
    }
  }
  std::sort(records.begin(), records.end());
  return records;
}

class UefiExtract : public fvtest::VolumeTest {
 protected:
  // Both readers' records of the volume; the listing's exit status is 0
  // when every check holds.
  struct Readings {
    std::vector<std::string> extracted, listed;
    int listStatus = -1;
    std::string extractMessages;  // what UEFIExtract said of the volume
  };
  Readings Read(const std::string &volume) {
    Readings readings;
    const auto extract = Shell(std::string(UEFIEXTRACT) + " " + volume + " all");
    EXPECT_EQ(extract.status, 0) << extract.out << extract.err;
    readings.extracted = ExtractRecords(Path(volume + ".dump"));
    readings.extractMessages = extract.out + extract.err;
    const auto list = Fvtool("list " + volume);
    readings.listStatus = list.status;
    readings.listed = ListingRecords(list.out);
    return readings;
  }
  void ExpectAgreement(const std::string &volume, int listStatus = 0) {
    const Readings readings = Read(volume);
    EXPECT_FALSE(readings.extracted.empty());
    EXPECT_EQ(readings.listed, readings.extracted) << volume;
    EXPECT_EQ(readings.listStatus, listStatus) << volume;
  }
  void Build(const std::string &arguments) {
    const auto run = Fvtool("build " + arguments);
    ASSERT_EQ(run.status, 0) << run.err;
  }
  // Two freeform files of the name 5c1d7e20-3a4b-4f86-9d21-7e0f3b6a2c58, each
  // of one RAW section and data valid, the first right after the 72-byte
  // volume header. fvtool refuses to write them: the second is written
  // under a name of its own, then renamed.
  void BuildTwoFilesOfOneName(const std::string &volume) {
    const auto name = *support::ParseGuid("5c1d7e20-3a4b-4f86-9d21-7e0f3b6a2c58");
    const auto other = *support::ParseGuid("5c1d7e20-3a4b-4f86-9d21-7e0f3b6a2c59");
    for (const auto &[copy, named] : {std::pair{"first.ffs", name}, std::pair{"second.ffs", other}}) {
      const auto file = fv::BuildSectionFile(named, fv::file_type::Freeform, {{fv::section_type::Raw, {1, 2, 3, 4}}});
      ASSERT_TRUE(file) << file.error();
      fvtest::WriteBytes(Path(copy), *file);
    }
    Build("-o " + volume + " first.ffs second.ffs");
    Bytes bytes = fvtest::ReadBytes(Path(volume));
    const auto read = fv::ReadVolume(bytes, fv::DefaultVolumeAddress);
    ASSERT_TRUE(read && read->files.size() == 2) << (read ? "not two files" : read.error());
    testvolume::RenameFile(bytes, read->files[1].offset, name);
    fvtest::WriteBytes(Path(volume), bytes);
  }
};

TEST_F(UefiExtract, AcceptsTheShippedVolumeWithEveryChecksumValid) {
  std::filesystem::copy_file(DEBUG_LEVEL_PEI_FV, Path("shipped.fv"));
  const Readings readings = Read("shipped.fv");
  EXPECT_EQ(readings.listed, readings.extracted);
  EXPECT_EQ(readings.listStatus, 0);
  const std::vector<std::string> expected = {
      "file 00000048 eb00db50-c654-460f-8d7a-0e444fd32b45 type 06",  // EFI_FV_FILETYPE_PEIM
      "section 00000060 type 1b",                                    // EFI_SECTION_PEI_DEPEX
      DEBUG_LEVEL_PEI_FFS_TE ? "section 00000068 type 12" : "section 00000068 type 10",  // EFI_SECTION_TE, _PE32
      "type 15",                                                     // EFI_SECTION_USER_INTERFACE
      "type 14",                                                     // EFI_SECTION_VERSION
      "free ", "volume 00000000 "};
  for (const std::string &part : expected) {
    EXPECT_TRUE(std::any_of(readings.extracted.begin(), readings.extracted.end(),
                            [&](const std::string &record) { return record.find(part) != std::string::npos; }))
        << part;
  }
  for (const std::string &record : readings.extracted) EXPECT_EQ(record.find("invalid"), std::string::npos) << record;
}

// The .ffs alone is no volume to UEFIExtract: in a volume that leaves it as
// it is (no rebase), it reads with both checksums valid.
TEST_F(UefiExtract, AcceptsTheShippedFfsFileAsItLies) {
  Build("--no-rebase -o ffs.fv " DEBUG_LEVEL_PEI_FFS);
  const Bytes ffs = fvtest::ReadBytes(DEBUG_LEVEL_PEI_FFS), fv = fvtest::ReadBytes(Path("ffs.fv"));
  ASSERT_GT(fv.size(), 0x48 + ffs.size());
  EXPECT_EQ(Bytes(fv.begin() + 0x48, fv.begin() + 0x48 + long(ffs.size())), ffs);
  // The listing names the one check that fails: the image is fixed up for where it was linked.
  ExpectAgreement("ffs.fv", 1);
}

TEST_F(UefiExtract, AgreesOnVolumesOfManyFiles) {
  // An image whose 4 KiB sections need its file's data aligned to 4 KiB,
  // which takes a pad file before it and a RAW section inside it.
  fvtest::WriteBytes(Path("tiny.efi"), tiny::Build(tiny::Code().Label("entry").Bytes({0xb8}).AddressOf("entry").Bytes({0xc3}).Build()));
  Build("-o many.fv --block-size 0x200 --size 0x10000 " DEBUG_LEVEL_PEI_FFS
        " tiny.efi,guid=11111111-2222-3333-4444-555555555555,name=Tiny,depex='PUSH eb00db50-c654-460f-8d7a-0e444fd32b45 NOT END'"
        " " DEBUG_LEVEL_PEI_IMAGE ",guid=22222222-2222-3333-4444-555555555555,te,no-data-checksum,version=1.2,build=7"
        " tiny.efi,guid=33333333-2222-3333-4444-555555555555,type=DRIVER,depex='TRUE END'");
  ExpectAgreement("many.fv");
}

// A file of given sections, as the writer lays them out (each on a 4-byte
// boundary of the file), reads alike in both: the same sections at the
// same offsets and of the same sizes.
TEST_F(UefiExtract, AgreesOnAFileOfGivenSections) {
  const auto subtype = *support::ParseGuid("3a7d9c21-6e54-4f0b-8c3d-91b2e4f6a785");
  Bytes subtypeData(subtype.begin(), subtype.end());
  subtypeData.push_back(0x99);
  const auto file = fv::BuildSectionFile(*support::ParseGuid("c0f19a2e-4b7d-4e31-9a6c-2d8e5f1b7a40"), fv::file_type::Freeform,
                                         {{fv::section_type::Raw, {1, 2, 3, 4, 5}},
                                          {fv::section_type::FreeformSubtypeGuid, subtypeData},
                                          {fv::section_type::Raw, Bytes(300, 0xa5)}});
  ASSERT_TRUE(file) << file.error();
  fvtest::WriteBytes(Path("sections.ffs"), *file);
  Build("-o sections.fv sections.ffs");
  const Readings readings = Read("sections.fv");
  EXPECT_EQ(readings.listed, readings.extracted);
  EXPECT_EQ(readings.listStatus, 0);
  // 9 bytes of raw section, 21 of subtype section, 304 of raw section, at
  // 4-byte boundaries of the file's data (0x60 in the volume, past a
  // 72-byte volume header and a 24-byte file header).
  for (const char *record : {"section 00000060 type 19 9", "section 0000006c type 18 21", "section 00000084 type 19 304"}) {
    EXPECT_NE(std::find(readings.extracted.begin(), readings.extracted.end(), record), readings.extracted.end()) << record;
  }
}

// A volume of the second writer (write_pi_volume.py, written from PI
// Volume 3 apart from fvtool): both readers find its files and sections
// with every checksum valid, and a GUID-defined section that needs
// processing is listed as not read. (UEFIExtract looks into no GUID-defined
// section of a GUID it does not know, so the writer's "uncompressed" form,
// which holds one, is left to the boot test.)
TEST_F(UefiExtract, AgreesOnAVolumeOfAnotherWriter) {
  const std::string module = std::string(DEBUG_LEVEL_PEI_IMAGE) + ":eb00db50-c654-460f-8d7a-0e444fd32b45:DebugLevelPei";
  const auto write = Shell(std::string(PYTHON3) + " " + WRITE_PI_VOLUME + " other.fv 0xfff00000 " + module + " " +
                           DEBUG_LEVEL_PEI_IMAGE + ":a1000000-0000-4000-8000-000000000001:Guided:guided");
  ASSERT_EQ(write.status, 0) << write.err;
  const Readings readings = Read("other.fv");
  EXPECT_EQ(readings.listed, readings.extracted);
  EXPECT_EQ(readings.listStatus, 0);
  for (const std::string &record : readings.extracted) EXPECT_EQ(record.find("invalid"), std::string::npos) << record;
  const std::string listing = Fvtool("list other.fv").out;
  EXPECT_NE(listing.find("(type 02), 2652 bytes: d42ae6bd-1352-4bfb-909a-ca72a6eae889, EFI_GUIDED_SECTION_PROCESSING_REQUIRED, not read"),
            std::string::npos)
      << listing;
}

// A file marked for update and its data-valid successor of the same name
// (EFI_FILE_MARKED_FOR_UPDATE and EFI_FILE_DATA_VALID with all the bits
// before them, inverted at erase polarity 1): both readers find both files
// where they lie, in the same states, their checksums valid.
TEST_F(UefiExtract, AgreesOnAFileMarkedForUpdateAndItsSuccessor) {
  BuildTwoFilesOfOneName("pair.fv");
  Bytes pair = fvtest::ReadBytes(Path("pair.fv"));
  ASSERT_GT(pair.size(), 0x48u + 23);
  pair[0x48 + 23] = 0xf0;  // the first file's State, right after the 72-byte volume header
  fvtest::WriteBytes(Path("pair.fv"), pair);
  const Readings readings = Read("pair.fv");
  EXPECT_EQ(readings.listed, readings.extracted);
  EXPECT_EQ(readings.listStatus, 0);
  const auto states = std::count_if(readings.extracted.begin(), readings.extracted.end(), [](const std::string &record) {
    return record.starts_with("file 00000048 ") ? record.find(" state f0 ") != std::string::npos
                                                : record.find(" state f8 ") != std::string::npos && record.starts_with("file ");
  });
  EXPECT_EQ(states, 2) << testing::PrintToString(readings.extracted);
}

// Two data-valid files of one name: both readers find both where they lie,
// and both find the second a fault of the volume.
TEST_F(UefiExtract, AgreesThatTwoDataValidFilesOfOneNameAreAFault) {
  BuildTwoFilesOfOneName("twice.fv");
  const Readings readings = Read("twice.fv");
  EXPECT_EQ(readings.listed, readings.extracted);
  EXPECT_EQ(readings.listStatus, 1);
  EXPECT_NE(readings.extractMessages.find("duplicate GUID 5C1D7E20-3A4B-4F86-9D21-7E0F3B6A2C58"), std::string::npos)
      << readings.extractMessages;
}

// Both find the same checksums invalid, and the same values that would hold.
TEST_F(UefiExtract, AgreesOnChecksumsThatDoNotHold) {
  Build("-o good.fv " DEBUG_LEVEL_PEI_FFS);
  const Bytes good = fvtest::ReadBytes(Path("good.fv"));
  struct Case {
    const char *name;
    size_t offset;  // of the byte changed
  };
  for (const Case &c : {Case{"volume-header.fv", 50}, Case{"file-header.fv", 0x48 + 16}, Case{"file-data.fv", 0x48 + 17},
                        Case{"image-byte.fv", 0x48 + 0x200}}) {
    Bytes bad = good;
    bad[c.offset] ^= 0x01;
    fvtest::WriteBytes(Path(c.name), bad);
    ExpectAgreement(c.name, 1);
  }
}

}  // namespace
