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

}  // namespace
