// peisim --fv: the module booted from a firmware volume, in place where its
// image lies, hands on what it hands on booted from the .efi, and the
// volume is described by an FV HOB.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>

#include "FirmwareVolume/Volume.h"
#include "FirmwareVolume/Writer.h"
#include "Support/File.h"
#include "Support/Guid.h"
#include "Support/HexText.h"
#include "Tests/Common/RenameFile.h"
#include "Tests/Tools/RunPeisim.h"

namespace {

using peisimtest::Peisim;
using peisimtest::ScratchDir;
using peisimtest::Shell;

constexpr uint32_t VolumeAddress = DEBUG_LEVEL_PEI_FV_ADDRESS;

// EFI_HOB_FIRMWARE_VOLUME (PI Volume 3): HobType 5, HobLength 24, Reserved,
// BaseAddress and Length as UINT64, little-endian.
std::string FvHobBytes(uint64_t base, uint64_t length) {
  std::string hex = "05001800" "00000000";
  for (const uint64_t value : {base, length}) {
    for (int byte = 0; byte < 8; ++byte) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", unsigned((value >> (8 * byte)) & 0xff));
      hex += two;
    }
  }
  return hex;
}

// The volume's report, its FV HOB checked and taken out, against the image's.
void ExpectSameBoot(const std::string &volume, uint32_t address, const std::string &options) {
  const auto fromImage = Peisim("--json " + options, false);
  const auto fromVolume = Peisim("--json --fv " + volume + " --fv-address " + std::to_string(address) + " " + options, false);
  ASSERT_EQ(fromImage.status, 0) << fromImage.out;
  ASSERT_EQ(fromVolume.status, 0) << options << ": " << fromVolume.out;
  auto image = nlohmann::json::parse(fromImage.out);
  auto booted = nlohmann::json::parse(fromVolume.out);
  ASSERT_FALSE(booted["hobs"].empty());
  EXPECT_EQ(booted["hobs"][0]["bytes"], FvHobBytes(address, std::filesystem::file_size(volume))) << options;
  booted["hobs"].erase(0);
  for (const char *key : {"entry", "notifications", "hobs", "status_codes", "fault"}) {
    EXPECT_EQ(booted[key], image[key]) << options << ": " << key;
  }
}

TEST(VolumeBoot, ShippedVolumeBootsAsTheImageDoes) {
  for (const char *options : {"", "--ppi before", "--ppi never", "--debug-mask 0x80000004", "--no-efidebug", "--fire 3"}) {
    ExpectSameBoot(DEBUG_LEVEL_PEI_FV, VolumeAddress, options);
  }
}

// The TE form runs in place with the base of the PE32 image it came from
// before its header; a volume at another address has its image rebased there.
TEST(VolumeBoot, TeImageAndAnotherAddressBootTheSame) {
  const ScratchDir scratch;
  const std::string &dir = scratch.Path();
  const std::string ffs = dir + "/te.ffs", volume = dir + "/te.fv";
  const std::string make = std::string(FVTOOL) + " ffs " + DEBUG_LEVEL_PEI_IMAGE + " -o " + ffs +
                           " --guid eb00db50-c654-460f-8d7a-0e444fd32b45 --type PEIM --depex 'TRUE END' --te && " +
                           FVTOOL + " build -o " + volume + " --address 0xfff80000 " + ffs;
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  ExpectSameBoot(volume, 0xfff80000, "");
}

// The names of the PEIMs a pass dispatched, each of which returned EFI_SUCCESS.
std::vector<std::string> Dispatched(const nlohmann::json &pass) {
  std::vector<std::string> names;
  for (const auto &peim : pass["dispatched"]) {
    EXPECT_EQ(peim["status"]["name"], "EFI_SUCCESS") << peim;
    names.push_back(peim["name"]);
  }
  return names;
}

// The volume of PEIMs (IMAGE:GUID:NAME[:WRAP]) that the second writer,
// written from PI Volume 3 apart from fvtool and its library, puts at 0xfff00000.
std::string WriteIndependently(const std::string &path, const std::vector<std::string> &peims) {
  std::string command = std::string(PYTHON3) + " " + WRITE_PI_VOLUME + " " + path + " 0xfff00000";
  for (const std::string &peim : peims) command += " " + peim;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return path;
}

const std::string Module = std::string(DEBUG_LEVEL_PEI_IMAGE) + ":eb00db50-c654-460f-8d7a-0e444fd32b45:DebugLevelPei";

// A volume of another writer, its image rebased by that writer, boots as the
// .efi does; so does one whose image lies in a compression section of
// EFI_NOT_COMPRESSED (within a GUID-defined section that needs no processing).
TEST(VolumeBoot, AVolumeOfAnotherWriterBootsTheSame) {
  const ScratchDir scratch;
  const std::string &dir = scratch.Path();
  const std::string volume = WriteIndependently(dir + "/independent.fv", {Module});
  for (const char *options : {"", "--ppi before", "--no-efidebug"}) ExpectSameBoot(volume, VolumeAddress, options);
  ExpectSameBoot(WriteIndependently(dir + "/uncompressed.fv", {Module + ":uncompressed"}), VolumeAddress, "");
}

// A PEIM whose image lies in a section the platform does not unpack never
// runs, the section named by its type (and GUID); the rest of the volume
// boots, the module with today's HOB.
TEST(VolumeBoot, APeimInASectionNotUnpackedNeverRuns) {
  const ScratchDir scratch;
  const std::string &dir = scratch.Path();
  const std::pair<std::string, std::string> cases[] = {
      {"compressed", "no PE32 or TE image it can run: its EFI_SECTION_COMPRESSION section (EFI_STANDARD_COMPRESSION) is not unpacked"},
      {"guided", "no PE32 or TE image it can run: its EFI_SECTION_GUID_DEFINED section "
                 "d42ae6bd-1352-4bfb-909a-ca72a6eae889 (EFI_GUIDED_SECTION_PROCESSING_REQUIRED) is not unpacked"},
  };
  for (const auto &[wrap, line] : cases) {
    const std::string ppi = std::string(TEST_PPIPEIM) + ":a1000000-0000-4000-8000-000000000002:Packed:" + wrap;
    const std::string volume = WriteIndependently(dir + "/" + wrap + ".fv", {ppi, Module});
    const auto result = Peisim("--json --fv " + volume, false);
    ASSERT_EQ(result.status, 0) << wrap << ": " << result.out;
    const auto json = nlohmann::json::parse(result.out);
    EXPECT_EQ(Dispatched(json["dispatch"]["passes"][0]), (std::vector<std::string>{"DebugLevelPei"})) << wrap;
    EXPECT_EQ(json["dispatch"]["never_ran"], nlohmann::json::array({{{"name", "Packed"}, {"false_term", line}}})) << wrap;
    EXPECT_EQ(json["hobs"].back()["bytes"], "0400200000000000" "4fc2d159f1501a40b101f33e0daed443" "4f00008000000000") << wrap;

    // With no PEIM it can run, the volume is refused in one line.
    const std::string alone = WriteIndependently(dir + "/alone.fv", {ppi});
    const auto refused = peisimtest::PeisimStreams("--fv " + alone);
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_EQ(refused.err, "peisim: " + alone + ": no PEIM of the volume can run: PEIM Packed: " + line + "\n");
  }
}

TEST(VolumeBoot, VolumesThatCannotBootSayWhyInOneLine) {
  const ScratchDir scratch;
  const std::string &dir = scratch.Path();
  const std::string notVolume = dir + "/not.fv";
  {
    std::ofstream file(notVolume, std::ios::binary);
    file << std::string(4096, '\xff');
  }
  // HOB space for the PHIT and the end of the list (64 bytes), and for
  // those and one resource descriptor HOB (112), but not for the FV HOB
  // (24 more) besides.
  const std::string noRoom = dir + "/no-room.toml", noRoomAfterResource = dir + "/no-room-after-resource.toml";
  std::ofstream(noRoom) << "[memory]\nhob_space = 64\n";
  std::ofstream(noRoomAfterResource) << "[memory]\nhob_space = 128\npermanent_memory_resource = true\n";
  struct Case {
    std::string arguments;
    std::string says;
  };
  const std::string shipped = std::string(" --fv ") + DEBUG_LEVEL_PEI_FV;
  const Case cases[] = {
      {"--platform " + noRoom + shipped, "the HOB space ('hob_space', 64 bytes) has no room for the FV HOB"},
      {"--platform " + noRoom + shipped, "the PHIT, 0 resource descriptor HOBs, the FV HOB and the end of the list take 88 bytes"},
      {"--platform " + noRoomAfterResource + shipped, "1 resource descriptor HOBs, the FV HOB and the end of the list take 136 bytes"},
      {"--fv " + notVolume, notVolume + ": "},
      // The shipped image is fixed up for its own address and no other.
      {std::string("--fv ") + DEBUG_LEVEL_PEI_FV + " --fv-address 0xfff80000", "fixed up"},
      {std::string("--fv ") + DEBUG_LEVEL_PEI_FV + " --fv-address 0x1000", ""},
  };
  for (const Case &c : cases) {
    const auto result = peisimtest::PeisimStreams(c.arguments);
    EXPECT_EQ(result.status, 2) << c.arguments << ": " << result.err;
    EXPECT_EQ(peisimtest::Lines(result.err), 1u) << c.arguments << ": " << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << c.arguments << ": " << result.err;
    EXPECT_TRUE(result.out.empty()) << c.arguments;
  }
}

// PPIs of the PPI test PEIM, and one nothing installs.
constexpr const char *PpiA = "3c1e9a70-5d2b-4f6e-8a41-0b972e63d518";
constexpr const char *Absent = "6d3f58a2-91c4-4e0b-b7a3-5c2e1f90d846";

struct VolumeFile {
  const char *image, *name, *guid;
  std::string depex;
};

// A volume at 0xfff00000 of the images as PEIMs, then the FFS files of
// extraFiles, built with fvtool in dir.
std::string BuildVolume(const std::string &dir, std::span<const VolumeFile> files, const std::string &extraFiles = "") {
  std::string make, ffsFiles;
  for (const VolumeFile &file : files) {
    const std::string ffs = dir + "/" + file.name + ".ffs";
    make += std::string(FVTOOL) + " ffs " + file.image + " -o " + ffs + " --guid " + file.guid + " --type PEIM --name " +
            file.name + " --depex '" + file.depex + "' && ";
    ffsFiles += " " + ffs;
  }
  const std::string volume = dir + "/dispatch.fv";
  make += std::string(FVTOOL) + " build -o " + volume + " --address 0xfff00000" + ffsFiles + extraFiles;
  EXPECT_EQ(std::system((make + " >/dev/null 2>&1").c_str()), 0) << make;
  return volume;
}

// The firmware-file services answer a PEIM dispatched from a volume from
// that volume: its own file by type and by name, its information, its PE32
// section, and a sibling freeform file the writer makes after it, found by
// name, whose raw sections and freeform subtype section it reads; booted as a bare image, whose
// FileHandle names no file, it finds neither a volume nor a section. The
// PEIM checks each answer against PI and leaves markers of what it saw.
void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// The files TestFirmwareFilePeim looks for after its own, written in dir: a
// pad file, which a search of every type passes over, then the sibling
// freeform file. Their paths, as BuildVolume's extraFiles.
std::string SiblingFiles(const std::string &dir) {
  const std::string sibling = dir + "/sibling.ffs", pad = dir + "/pad.ffs";
  const auto padFile = fv::BuildSectionFile(support::Guid{}, fv::file_type::FfsPad, {});
  EXPECT_TRUE(padFile) << padFile.error();
  if (padFile) WriteFile(pad, *padFile);
  const auto subtype = *support::ParseGuid("3a7d9c21-6e54-4f0b-8c3d-91b2e4f6a785");
  std::vector<uint8_t> subtypeData(subtype.begin(), subtype.end());
  subtypeData.push_back(0x99);
  const auto file = fv::BuildSectionFile(*support::ParseGuid("c0f19a2e-4b7d-4e31-9a6c-2d8e5f1b7a40"), fv::file_type::Freeform,
                                         {{fv::section_type::Raw, {0x11, 0x22, 0x33, 0x44, 0x55}},
                                          {fv::section_type::FreeformSubtypeGuid, subtypeData},
                                          {fv::section_type::Raw, {0xa1, 0xb2, 0xc3, 0xd4}}});
  EXPECT_TRUE(file) << file.error();
  if (file) WriteFile(sibling, *file);
  return " " + pad + " " + sibling;
}

TEST(VolumeBoot, FirmwareFileServicesAnswerFromTheVolume) {
  const ScratchDir scratch;
  const VolumeFile files[] = {
      {TEST_PPIPEIM, "Installs", "a1000000-0000-4000-8000-000000000002", "TRUE END"},
      {TEST_FIRMWAREFILEPEIM, "Files", "a1000000-0000-4000-8000-000000000004", "TRUE END"},
  };
  const std::string volume = BuildVolume(scratch.Path(), files, SiblingFiles(scratch.Path()));
  // The pad files, that one and any the writer put in for the images'
  // alignment, which a search of EFI_FV_FILETYPE_FFS_PAD finds.
  const auto read = fv::ReadVolume(support::ReadFile(volume, fv::MaxVolumeFileSize).value(), 0xfff00000);
  ASSERT_TRUE(read) << read.error();
  const auto pads = std::count_if(read->files.begin(), read->files.end(),
                                  [](const fv::File &file) { return file.type == fv::file_type::FfsPad; });
  ASSERT_GT(pads, 0);

  const auto fromVolume = Peisim("--fv " + volume, false);
  EXPECT_EQ(fromVolume.status, 0) << fromVolume.out;
  EXPECT_NE(fromVolume.out.find("pass 1: dispatched Files: EFI_SUCCESS"), std::string::npos) << fromVolume.out;
  // 1, EFI_FV_FILETYPE_PEIM (0x06), the three files, the pad files; the
  // sibling's data: 4 + 5 bytes of raw section, 3 to the next 4-byte
  // boundary, 4 + 16 + 1 of subtype section, 3 more, 4 + 4 of raw section:
  // 44 bytes.
  char seen[64];
  std::snprintf(seen, sizeof seen, "01 06 03 %02x 2c 00 00 00", unsigned(pads));
  EXPECT_NE(fromVolume.out.find("name 5e3f0c1a-7d24-4b86-9a51-c8e02f6b3d97, data " + std::string(seen)), std::string::npos)
      << fromVolume.out;
  EXPECT_NE(fromVolume.out.find("name 9b64e0d2-3c1f-4a87-b5e9-0d7a2c4f6e18, data 11 22 33 44 a1 b2 c3 d4"),
            std::string::npos)
      << fromVolume.out;

  const auto bare = Peisim(std::string("--image ") + TEST_FIRMWAREFILEPEIM, false);
  EXPECT_EQ(bare.status, 0) << bare.out;
  EXPECT_NE(bare.out.find("name 5e3f0c1a-7d24-4b86-9a51-c8e02f6b3d97, data 02 00 00 00"), std::string::npos) << bare.out;
}

// A volume written in dir of two PEIMs of image under one name (then
// extraFiles), and where the files of that name lie in it. fvtool refuses
// to write two files of one name: the second is written under a name of
// its own, then renamed.
struct Namesakes {
  std::string volume;
  std::vector<uint32_t> offsets;
};
Namesakes TwoPeimsOfOneName(const std::string &dir, const char *image, const char *first, const char *second,
                            const char *name, const std::string &extraFiles = "") {
  const char *placeholder = "0d6c4b2a-1e3f-4a5b-8c7d-9e0f1a2b3c4d";
  const VolumeFile files[] = {{image, first, name, "TRUE END"}, {image, second, placeholder, "TRUE END"}};
  Namesakes namesakes{BuildVolume(dir, files, extraFiles), {}};
  auto bytes = support::ReadFile(namesakes.volume, fv::MaxVolumeFileSize).value();
  const auto read = fv::ReadVolume(bytes, 0xfff00000);
  EXPECT_TRUE(read) << read.error();
  for (const fv::File &file : read ? read->files : std::vector<fv::File>{}) {
    const std::string named = support::FormatGuid(file.name);
    if (named == placeholder) testvolume::RenameFile(bytes, file.offset, *support::ParseGuid(name));
    if (named == name || named == placeholder) namesakes.offsets.push_back(file.offset);
  }
  WriteFile(namesakes.volume, bytes);
  return namesakes;
}

// A PEIM's file marked for update (EFI_FILE_MARKED_FOR_UPDATE) before its
// successor of the same name, which is data valid: the successor alone is
// dispatched, and the firmware-file services find it alone, by type and by
// name (the PEIM checks that a search of its own name gives its own
// FileHandle, and counts the files of every type). The listing names the
// successor.
TEST(VolumeBoot, AFileMarkedForUpdateGivesWayToItsSuccessor) {
  const ScratchDir scratch;
  const auto [volume, copies] = TwoPeimsOfOneName(scratch.Path(), TEST_FIRMWAREFILEPEIM, "Outdated", "Files",
                                                  "a1000000-0000-4000-8000-000000000004", SiblingFiles(scratch.Path()));
  ASSERT_EQ(copies.size(), 2u);
  auto bytes = support::ReadFile(volume, fv::MaxVolumeFileSize).value();
  // EFI_FFS_FILE_HEADER's State, byte 23: EFI_FILE_HEADER_CONSTRUCTION,
  // _HEADER_VALID, _DATA_VALID and _MARKED_FOR_UPDATE set, stored inverted
  // in a volume of erase polarity 1. No checksum covers it.
  bytes[copies[0] + 23] = uint8_t(~0x0F);
  WriteFile(volume, bytes);

  const auto run = Peisim("--fv " + volume, false);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("pass 1: dispatched Files: EFI_SUCCESS"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Outdated"), std::string::npos) << run.out;
  // 1, EFI_FV_FILETYPE_PEIM (0x06), two files of any type: Files and the sibling.
  EXPECT_NE(run.out.find("name 5e3f0c1a-7d24-4b86-9a51-c8e02f6b3d97, data 01 06 02 "), std::string::npos) << run.out;

  const auto listing = Shell(std::string(FVTOOL) + " list " + volume + " 2>&1");
  EXPECT_EQ(listing.status, 0) << listing.out;
  EXPECT_NE(listing.out.find("(marked for update, superseded by the file at " + support::Hex32(copies[1]) + ")"),
            std::string::npos)
      << listing.out;
}

// Two data-valid PEIMs of one name, which no update leaves behind: PI gives
// each file of a volume a name of its own. The listing shows both, the
// second as the duplicate not in force, and fails; peisim boots no such
// volume, as none whose checks fail, rather than run the PEIM twice.
TEST(VolumeBoot, TwoFilesInForceOfOneNameAreAProblemOfTheVolume) {
  const ScratchDir scratch;
  const char *name = "a1000000-0000-4000-8000-000000000002";
  const auto [volume, copies] = TwoPeimsOfOneName(scratch.Path(), TEST_PPIPEIM, "Installs", "Again", name);
  ASSERT_EQ(copies.size(), 2u);
  const std::string first = support::Hex32(copies[0]), second = support::Hex32(copies[1]);
  const std::string problem = std::string("file ") + name + " at " + second +
                              ": a second file in force of the name of the file at " + first;

  const auto listing = Shell(std::string(FVTOOL) + " list " + volume + " 2>&1");
  EXPECT_EQ(listing.status, 1) << listing.out;
  EXPECT_NE(listing.out.find("at " + second + ": PEIM (type 06), "), std::string::npos) << listing.out;
  EXPECT_NE(listing.out.find("(data valid, a duplicate of the file at " + first + ", not in force)"), std::string::npos)
      << listing.out;
  EXPECT_NE(listing.out.find("fvtool: " + volume + ": " + problem), std::string::npos) << listing.out;

  const auto run = Peisim("--fv " + volume);
  EXPECT_EQ(run.status, 2) << run.out;
  EXPECT_EQ(run.out.find("dispatched"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("peisim: " + volume + ": " + problem), std::string::npos) << run.out;
}

// The PEIM that needs PpiA comes first in the volume, so it runs only in the
// pass after the one that installs PpiA; the one that needs a PPI nobody
// installs never runs, and is named with the term that keeps it waiting.
TEST(VolumeBoot, PeimsRunInPassesInDependencyOrder) {
  const ScratchDir scratch;
  const std::string &dir = scratch.Path();
  const VolumeFile files[] = {
      {TEST_STATUSCODEPEIM, "Waits", "a1000000-0000-4000-8000-000000000001", std::string("PUSH ") + PpiA + " END"},
      {TEST_PPIPEIM, "Installs", "a1000000-0000-4000-8000-000000000002", "TRUE END"},
      {TEST_DEVICEPEIM, "Never", "a1000000-0000-4000-8000-000000000003", std::string("PUSH ") + Absent + " END"},
      {DEBUG_LEVEL_PEI_IMAGE, "DebugLevelPei", "eb00db50-c654-460f-8d7a-0e444fd32b45", "TRUE END"},
  };
  const std::string volume = BuildVolume(dir, files);

  const auto result = Peisim("--json --fv " + volume, false);
  ASSERT_EQ(result.status, 0) << result.out;
  const auto json = nlohmann::json::parse(result.out);
  const auto &passes = json["dispatch"]["passes"];
  ASSERT_EQ(passes.size(), 3u) << json["dispatch"];
  EXPECT_EQ(Dispatched(passes[0]), (std::vector<std::string>{"Installs", "DebugLevelPei"}));
  EXPECT_EQ(passes[0]["waiting"], nlohmann::json::parse(std::string(R"([{"name":"Waits","false_term":"PUSH )") + PpiA +
                                                        R"("},{"name":"Never","false_term":"PUSH )" + Absent + R"("}])"));
  EXPECT_EQ(Dispatched(passes[1]), (std::vector<std::string>{"Waits"}));
  EXPECT_TRUE(passes[2]["dispatched"].empty());
  EXPECT_EQ(json["dispatch"]["never_ran"],
            nlohmann::json::parse(std::string(R"([{"name":"Never","false_term":"PUSH )") + Absent + R"("}])"));
  EXPECT_EQ(json["entry"]["name"], "EFI_SUCCESS");

  const auto text = Peisim("--fv " + volume, false).out;
  EXPECT_NE(text.find("pass 2: dispatched Waits: EFI_SUCCESS"), std::string::npos) << text;
  EXPECT_NE(text.find(std::string("never ran: Never: PUSH ") + Absent + "\n"), std::string::npos) << text;
}

// The trace shows the dispatcher's passes in order with the calls: each pass
// as it begins, each PEIM as it is dispatched, by name and file GUID with
// FileHandle (the flash address of its file, as fvtool lists it) before its
// entry point's calls, and each PEIM the pass left waiting with its false term.
TEST(VolumeBoot, TheTraceShowsThePassesAmongTheCalls) {
  const ScratchDir scratch;
  const std::string &dir = scratch.Path();
  constexpr const char *Waits = "a1000000-0000-4000-8000-000000000001", *Installs = "a1000000-0000-4000-8000-000000000002";
  const VolumeFile files[] = {
      {TEST_STATUSCODEPEIM, "Waits", Waits, std::string("PUSH ") + PpiA + " END"},
      {TEST_PPIPEIM, "Installs", Installs, "TRUE END"},
  };
  const std::string volume = BuildVolume(dir, files);
  std::string listing;
  if (FILE *pipe = popen((std::string(FVTOOL) + " list " + volume).c_str(), "r")) {
    char chunk[4096];
    for (size_t count; (count = fread(chunk, 1, sizeof chunk, pipe)) > 0;) listing.append(chunk, count);
    pclose(pipe);
  }
  const auto handle = [&](const std::string &guid) {
    const size_t at = listing.find("file " + guid + " at 0x");
    EXPECT_NE(at, std::string::npos) << listing;
    return 0xfff00000u + uint32_t(std::stoul(listing.substr(at + 5 + guid.size() + 6, 8), nullptr, 16));
  };
  const auto hex = [](uint32_t value) {
    char text[11];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return std::string(text);
  };

  const std::string text = Peisim("--trace --fv " + volume, false).out;
  const std::string lines[] = {
      "  pass 1 begins\n",
      "  pass 1: dispatching Installs (" + std::string(Installs) + "), FileHandle=" + hex(handle(Installs)) + "\n",
      "  entry point: ",
      "  entry point returned EFI_SUCCESS",
      "  pass 1: waiting Waits: PUSH " + std::string(PpiA) + "\n",
      "  pass 2 begins\n",
      "  pass 2: dispatching Waits (" + std::string(Waits) + "), FileHandle=" + hex(handle(Waits)) + "\n",
      "  entry point: 0x",
      "  entry point returned EFI_SUCCESS",
      "pass 1: dispatched Installs",
  };
  size_t from = 0;
  for (const std::string &line : lines) {
    const size_t at = text.find(line, from);
    ASSERT_NE(at, std::string::npos) << "after offset " << from << ": " << line << "\n" << text;
    from = at + line.size();
  }

  const auto calls = nlohmann::json::parse(Peisim("--json --trace --fv " + volume, false).out)["calls"];
  std::vector<std::string> steps;
  for (size_t index = 0; index < calls.size(); ++index) {
    const auto &call = calls[index];
    if (call["event"] == "pass") steps.push_back("pass " + std::to_string(int(call["pass"])));
    if (call["event"] == "waiting") steps.push_back("waiting " + std::string(call["name"]) + ": " + std::string(call["false_term"]));
    if (call["event"] != "dispatch") continue;
    steps.push_back("dispatch " + std::string(call["name"]) + " " + std::string(call["guid"]));
    // The entry point follows, given the same FileHandle.
    ASSERT_LT(index + 1, calls.size());
    EXPECT_EQ(calls[index + 1]["role"], "entry point");
    EXPECT_EQ(calls[index + 1]["arguments"][0]["value"], call["file_handle"]);
    EXPECT_EQ(call["file_handle"], hex(handle(call["guid"])));
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"pass 1", "dispatch Installs " + std::string(Installs),
                                             "waiting Waits: PUSH " + std::string(PpiA), "pass 2",
                                             "dispatch Waits " + std::string(Waits)}));
}

// Gives the dependency section of the file named guid (its first section)
// the expression bytes, as long as the ones there, and makes the file's data
// checksum hold again: PI Volume 3 has the data and IntegrityCheck.File sum
// to zero, and leaves IntegrityCheck.File out of the header checksum.
void RewriteDepex(std::vector<uint8_t> &volume, const std::array<uint8_t, 16> &guid, const std::vector<uint8_t> &depex) {
  for (size_t file = 0; file + 24 <= volume.size(); file += 8) {
    if (!std::equal(guid.begin(), guid.end(), volume.begin() + long(file))) continue;
    const size_t size = volume[file + 20] | volume[file + 21] << 8 | volume[file + 22] << 16;
    const size_t section = file + 24, sectionSize = volume[section] | volume[section + 1] << 8;
    ASSERT_EQ(volume[section + 3], 0x1b) << "EFI_SECTION_PEI_DEPEX first";
    ASSERT_EQ(sectionSize, 4 + depex.size());
    std::copy(depex.begin(), depex.end(), volume.begin() + long(section + 4));
    uint8_t sum = 0;
    for (size_t at = file + 24; at < file + size; ++at) sum = uint8_t(sum + volume[at]);
    volume[file + 17] = uint8_t(-sum);
    return;
  }
  FAIL() << "no such file";
}

// The coverage of a volume of several PEIMs: each a module of the drcov
// file, named by the volume's path and the PEIM's name (it lies in no file
// of its own), and each in the summary; a second run adds to the first.
TEST(VolumeBoot, CoverageNamesEachPeimByTheVolumeAndItsName) {
  const ScratchDir scratch;
  const VolumeFile files[] = {
      {TEST_STATUSCODEPEIM, "Waits", "a1000000-0000-4000-8000-000000000001", std::string("PUSH ") + PpiA + " END"},
      {TEST_PPIPEIM, "Installs", "a1000000-0000-4000-8000-000000000002", "TRUE END"},
  };
  const std::string volume = std::filesystem::absolute(BuildVolume(scratch.Path(), files));
  const std::string drcov = scratch / "volume.drcov";
  const peisimtest::Result run = Peisim("--fv " + volume + " --coverage " + drcov, false);
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string file = peisimtest::ReadText(drcov);
  EXPECT_TRUE(peisimtest::Has(file, "Module Table: version 2, count 2\n")) << file;
  EXPECT_TRUE(peisimtest::Has(file, ", 0x00000000, 0x00000000, " + volume + ":Waits\n")) << file;
  EXPECT_TRUE(peisimtest::Has(file, ", 0x00000000, 0x00000000, " + volume + ":Installs\n")) << file;
  EXPECT_TRUE(peisimtest::Has(run.out, "\n  Waits: ")) << run.out;
  EXPECT_TRUE(peisimtest::Has(run.out, "\n  Installs: ")) << run.out;
  ASSERT_EQ(Peisim("--fv " + volume + " --coverage " + drcov + " --coverage-append", false).status, 0);
  EXPECT_EQ(peisimtest::ReadText(drcov), file);  // the same blocks again
}

// The coverage of a volume's one PEIM names the image file the run boots
// with only when the volume holds that image (rebased where it lies, PE32
// or TE); a volume of another PEIM, or a run whose image is another, names
// the volume and the PEIM, as no file of the run holds it.
TEST(VolumeBoot, CoverageOfOnePeimNamesTheFileOnlyWhenItIsThatImage) {
  const ScratchDir scratch;
  const std::string dir = std::filesystem::absolute(scratch.Path()).string();
  const std::string shipped = std::filesystem::absolute(DEBUG_LEVEL_PEI_IMAGE).string();
  const VolumeFile other[] = {{TEST_PPIPEIM, "Installs", "a1000000-0000-4000-8000-000000000002", "TRUE END"}};
  const std::string otherVolume = BuildVolume(dir, other);
  const std::string te = dir + "/te.fv";
  ASSERT_EQ(std::system((std::string(FVTOOL) + " ffs " + DEBUG_LEVEL_PEI_IMAGE + " -o " + dir +
                         "/te.ffs --guid ModuleFileGuid --type PEIM --name DebugLevelPei --te >/dev/null 2>&1 && " +
                         FVTOOL + " build -o " + te + " --address 0xfff00000 " + dir + "/te.ffs >/dev/null 2>&1")
                            .c_str()),
            0);
  const std::string platform = dir + "/other.toml";
  std::ofstream(platform) << "images = [\"" << TEST_PPIPEIM << "\"]\n";
  const std::string shippedVolume = std::filesystem::absolute(DEBUG_LEVEL_PEI_FV).string();
  const struct {
    std::string arguments, module;
  } cases[] = {
      {"--fv " + shippedVolume, shipped},
      {"--fv " + te, shipped},
      {"--fv " + otherVolume, otherVolume + ":Installs"},
      {"--platform " + platform + " --fv " + shippedVolume, shippedVolume + ":DebugLevelPei"},
  };
  for (const auto &c : cases) {
    const std::string drcov = dir + "/run.drcov";
    std::filesystem::remove(drcov);
    const peisimtest::Result run = Peisim(c.arguments + " --coverage " + drcov, false);
    EXPECT_EQ(run.status, 0) << c.arguments << "\n" << run.out;
    const std::string file = peisimtest::ReadText(drcov);
    EXPECT_TRUE(peisimtest::Has(file, "Module Table: version 2, count 1\n")) << c.arguments << "\n" << file;
    EXPECT_TRUE(peisimtest::Has(file, ", 0x00000000, 0x00000000, " + c.module + "\n")) << c.arguments << "\n" << file;
  }
}

// PI Volume 1 gives a PEIM's dependency expression PUSH, AND, OR, NOT, TRUE,
// FALSE and END; BEFORE, AFTER and SOR belong to DXE's grammar (Volume 2).
// A PEIM whose expression holds one never runs, the opcode named; the file
// that BEFORE and AFTER name, and the rest of the volume, dispatch as without
// them. fvtool writes no such PEIM, so the test rewrites sound expressions of
// the same length.
TEST(VolumeBoot, DxeOpcodesKeepAPeimFromRunning) {
  const ScratchDir scratch;
  const std::string &dir = scratch.Path();
  constexpr const char *Installs = "a1000000-0000-4000-8000-000000000002";
  const VolumeFile files[] = {
      {TEST_STATUSCODEPEIM, "Before", "a1000000-0000-4000-8000-000000000001", std::string("PUSH ") + Installs + " END"},
      {TEST_PPIPEIM, "Installs", Installs, "TRUE END"},
      {TEST_DEVICEPEIM, "After", "a1000000-0000-4000-8000-000000000003", std::string("PUSH ") + Installs + " END"},
      {TEST_STATUSCODEPEIM, "Sor", "a1000000-0000-4000-8000-000000000004", "TRUE NOT END"},
      {DEBUG_LEVEL_PEI_IMAGE, "DebugLevelPei", "eb00db50-c654-460f-8d7a-0e444fd32b45", "TRUE END"},
  };
  const std::string path = BuildVolume(dir, files);
  std::vector<uint8_t> volume;
  {
    std::ifstream in(path, std::ios::binary);
    volume.assign(std::istreambuf_iterator<char>(in), {});
  }
  // a1000000-0000-4000-8000-0000000000NN as EFI_GUID stores it.
  const auto guid = [](uint8_t last) {
    return std::array<uint8_t, 16>{0x00, 0x00, 0x00, 0xa1, 0x00, 0x00, 0x00, 0x40, 0x80, 0, 0, 0, 0, 0, 0, last};
  };
  std::vector<uint8_t> before = {0x00}, after = {0x01};
  for (std::vector<uint8_t> *depex : {&before, &after}) {
    const auto installs = guid(2);
    depex->insert(depex->end(), installs.begin(), installs.end());
    depex->push_back(0x08);
  }
  RewriteDepex(volume, guid(1), before);
  RewriteDepex(volume, guid(3), after);
  RewriteDepex(volume, guid(4), {0x09, 0x06, 0x08});  // SOR TRUE END
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(volume.data()), std::streamsize(volume.size()));
  }

  const auto result = Peisim("--json --fv " + path, false);
  ASSERT_EQ(result.status, 0) << result.out;
  const auto json = nlohmann::json::parse(result.out);
  EXPECT_EQ(Dispatched(json["dispatch"]["passes"][0]), (std::vector<std::string>{"Installs", "DebugLevelPei"}));
  EXPECT_EQ(json["dispatch"]["never_ran"], nlohmann::json::parse(R"([
      {"name": "Before", "false_term": "BEFORE is not an opcode of a PEI dependency expression"},
      {"name": "After", "false_term": "AFTER is not an opcode of a PEI dependency expression"},
      {"name": "Sor", "false_term": "SOR is not an opcode of a PEI dependency expression"}])"));
  EXPECT_EQ(json["entry"]["name"], "EFI_SUCCESS");
}

}  // namespace
