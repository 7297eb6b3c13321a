// peisim --fv: the module booted from a firmware volume, in place where its
// image lies, hands on what it hands on booted from the .efi, and the
// volume is described by an FV HOB.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "RunPeisim.h"

namespace {

using peisimtest::Peisim;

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
  const std::string dir = testing::TempDir() + "/volume-boot-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  const std::string ffs = dir + "/te.ffs", volume = dir + "/te.fv";
  const std::string make = std::string(FVTOOL) + " ffs " + DEBUG_LEVEL_PEI_IMAGE + " -o " + ffs +
                           " --guid eb00db50-c654-460f-8d7a-0e444fd32b45 --type PEIM --depex 'TRUE END' --te && " +
                           FVTOOL + " build -o " + volume + " --address 0xfff80000 " + ffs;
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  ExpectSameBoot(volume, 0xfff80000, "");
  std::filesystem::remove_all(dir);
}

TEST(VolumeBoot, VolumesThatCannotBootSayWhyInOneLine) {
  const std::string dir = testing::TempDir() + "/volume-refused-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  const std::string notVolume = dir + "/not.fv";
  {
    std::ofstream file(notVolume, std::ios::binary);
    file << std::string(4096, '\xff');
  }
  struct Case {
    std::string arguments;
    std::string says;
  };
  const Case cases[] = {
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
  std::filesystem::remove_all(dir);
}

// PPIs of the PPI test PEIM, and one nothing installs.
constexpr const char *PpiA = "3c1e9a70-5d2b-4f6e-8a41-0b972e63d518";
constexpr const char *Absent = "6d3f58a2-91c4-4e0b-b7a3-5c2e1f90d846";

// The PEIM that needs PpiA comes first in the volume, so it runs only in the
// pass after the one that installs PpiA; the one that needs a PPI nobody
// installs never runs, and is named with the term that keeps it waiting.
TEST(VolumeBoot, PeimsRunInPassesInDependencyOrder) {
  const std::string dir = testing::TempDir() + "/volume-dispatch-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  struct File {
    const char *image, *name, *guid;
    std::string depex;
  };
  const File files[] = {
      {TEST_STATUSCODEPEIM, "Waits", "a1000000-0000-4000-8000-000000000001", std::string("PUSH ") + PpiA + " END"},
      {TEST_PPIPEIM, "Installs", "a1000000-0000-4000-8000-000000000002", "TRUE END"},
      {TEST_DEVICEPEIM, "Never", "a1000000-0000-4000-8000-000000000003", std::string("PUSH ") + Absent + " END"},
      {DEBUG_LEVEL_PEI_IMAGE, "DebugLevelPei", "eb00db50-c654-460f-8d7a-0e444fd32b45", "TRUE END"},
  };
  std::string make, ffsFiles;
  for (const File &file : files) {
    const std::string ffs = dir + "/" + file.name + ".ffs";
    make += std::string(FVTOOL) + " ffs " + file.image + " -o " + ffs + " --guid " + file.guid + " --type PEIM --name " +
            file.name + " --depex '" + file.depex + "' && ";
    ffsFiles += " " + ffs;
  }
  const std::string volume = dir + "/dispatch.fv";
  make += std::string(FVTOOL) + " build -o " + volume + " --address 0xfff00000" + ffsFiles;
  ASSERT_EQ(std::system((make + " >/dev/null 2>&1").c_str()), 0) << make;

  const auto result = Peisim("--json --fv " + volume, false);
  ASSERT_EQ(result.status, 0) << result.out;
  const auto json = nlohmann::json::parse(result.out);
  const auto dispatched = [](const nlohmann::json &pass) {
    std::vector<std::string> names;
    for (const auto &peim : pass["dispatched"]) {
      EXPECT_EQ(peim["status"]["name"], "EFI_SUCCESS") << peim;
      names.push_back(peim["name"]);
    }
    return names;
  };
  const auto &passes = json["dispatch"]["passes"];
  ASSERT_EQ(passes.size(), 3u) << json["dispatch"];
  EXPECT_EQ(dispatched(passes[0]), (std::vector<std::string>{"Installs", "DebugLevelPei"}));
  EXPECT_EQ(passes[0]["waiting"], nlohmann::json::parse(std::string(R"([{"name":"Waits","false_term":"PUSH )") + PpiA +
                                                        R"("},{"name":"Never","false_term":"PUSH )" + Absent + R"("}])"));
  EXPECT_EQ(dispatched(passes[1]), (std::vector<std::string>{"Waits"}));
  EXPECT_TRUE(passes[2]["dispatched"].empty());
  EXPECT_EQ(json["dispatch"]["never_ran"],
            nlohmann::json::parse(std::string(R"([{"name":"Never","false_term":"PUSH )") + Absent + R"("}])"));
  EXPECT_EQ(json["entry"]["name"], "EFI_SUCCESS");

  const auto text = Peisim("--fv " + volume, false).out;
  EXPECT_NE(text.find("pass 2: dispatched Waits: EFI_SUCCESS"), std::string::npos) << text;
  EXPECT_NE(text.find(std::string("never ran: Never: PUSH ") + Absent + "\n"), std::string::npos) << text;
  std::filesystem::remove_all(dir);
}

}  // namespace
