// A volume boots only where it was built to lie: its images run in place,
// fixed up for their addresses there, and nothing moves them. Booted
// elsewhere it is refused in one line that says what boots, and what that
// line advises does boot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "Tests/Tools/RunPeisim.h"

namespace {

using peisimtest::Has;
using peisimtest::Lines;
using peisimtest::PeisimStreams;
using peisimtest::ScratchDir;

const std::string Shipped = DEBUG_LEVEL_PEI_FV;
const std::string ShippedFile = std::filesystem::path(Shipped).replace_extension(".ffs").string();

// A volume of the shipped FFS file, built by fvtool for address.
std::string BuildVolume(const ScratchDir &scratch, const std::string &name, const std::string &address,
                        const std::string &options = "") {
  const std::string volume = scratch / name;
  const std::string make = std::string(FVTOOL) + " build -o " + volume + " --address " + address + " " + options +
                           " " + ShippedFile + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(make.c_str()), 0) << make;
  return volume;
}

TEST(VolumeAddress, AVolumeBootedElsewhereSaysWhatBoots) {
  const ScratchDir scratch;
  const std::string size = std::to_string(std::filesystem::file_size(Shipped));
  const std::string unrebased = BuildVolume(scratch, "unrebased.fv", "0xfff00000", "--no-rebase");
  const std::string there = "boot the volume at 0xfff00000, as built";
  const std::string image = "peisim: " + Shipped + ": PEIM DebugLevelPei: its image runs at ";
  const struct {
    std::string arguments;
    std::vector<std::string> pieces;  // of the one line on stderr, in order, from its start to its end
  } cases[] = {
      // Inside the flash window, at another address than it was built for
      // (the image lies past the volume's header and its file's).
      {"--fv " + Shipped + " --fv-address 0xfff80000",
       {image + "0xfff8", " but is fixed up for 0xfff0",
        ", and nothing moves it: " + there + ", or build it for 0xfff80000 (fvtool build --address 0xfff80000)\n"}},
      // Outside it: no volume boots there, this one does where it was built for.
      {"--fv " + Shipped + " --fv-address 0xffe00000",
       {"peisim: " + Shipped + ": flash of " + size +
        " bytes at 0xffe00000 starts below the 1024 KiB flash window at 0xfff00000; " + there + "\n"}},
      {"--fv " + Shipped + " --fv-address 0xfff00010",
       {"peisim: " + Shipped + ": flash of " + size + " bytes at 0xfff00010 does not start on a page boundary",
        "; " + there + "\n"}},
      // Images left at the base they were linked for: built for no volume address.
      {"--fv " + unrebased,
       {"peisim: " + unrebased + ": PEIM DebugLevelPei: its image runs at 0xfff0",
        " but is fixed up for 0x10000000, and nothing moves it: build it for 0xfff00000 (fvtool build --address "
        "0xfff00000)\n"}},
  };
  for (const auto &c : cases) {
    const auto refused = PeisimStreams(c.arguments);
    EXPECT_EQ(refused.status, 2) << c.arguments;
    EXPECT_EQ(Lines(refused.err), 1u) << refused.err;
    size_t at = 0;
    for (const std::string &piece : c.pieces) {
      const size_t found = refused.err.find(piece, at);
      EXPECT_TRUE(found != std::string::npos && (at != 0 || found == 0)) << refused.err << "expected: " << piece;
      if (found == std::string::npos) break;
      at = found + piece.size();
    }
    EXPECT_EQ(at, refused.err.size()) << refused.err;
    EXPECT_EQ(refused.out, "") << c.arguments;
  }

  // What the first line advises.
  const std::string moved = BuildVolume(scratch, "moved.fv", "0xfff80000");
  for (const std::string &arguments : {"--fv " + moved + " --fv-address 0xfff80000", "--fv " + Shipped + " --fv-address 0xfff00000"}) {
    const auto booted = PeisimStreams(arguments);
    EXPECT_EQ(booted.status, 0) << arguments << ": " << booted.err;
    EXPECT_TRUE(Has(booted.out, "pass 1: dispatched DebugLevelPei: EFI_SUCCESS")) << booted.out;
  }
}

// Where a volume was built to lie is read from its images' bytes, which
// only its checksums vouch for: a volume whose image header was changed
// after it was built (its ImageBase moved by 0x10000) is refused for the
// checksum that fails, and no line advises an address drawn from the
// changed bytes.
TEST(VolumeAddress, AVolumeWhoseChecksumFailsIsNotAdvisedWhereToBoot) {
  const ScratchDir scratch;
  std::ifstream in(Shipped, std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  // The PE32 image: "MZ", then at 0x3c e_lfanew, where "PE\0\0", the
  // 20-byte COFF header and the optional header, whose ImageBase is at 28.
  const auto image = std::search(bytes.begin(), bytes.end(), std::begin("MZ"), std::end("MZ") - 1) - bytes.begin();
  ASSERT_LT(size_t(image) + 0x40, bytes.size());
  uint32_t lfanew = 0;
  std::memcpy(&lfanew, &bytes[size_t(image) + 0x3c], 4);
  const size_t imageBase = size_t(image) + lfanew + 4 + 20 + 28;
  ASSERT_LT(imageBase + 4, bytes.size());
  ++bytes[imageBase + 2];
  const std::string changed = scratch / "changed.fv";
  std::ofstream(changed, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));

  for (const std::string address : {"", " --fv-address 0xffe00000"}) {
    const auto refused = PeisimStreams("--fv " + changed + address);
    EXPECT_EQ(refused.status, 2) << address;
    EXPECT_EQ(Lines(refused.err), 1u) << refused.err;
    EXPECT_TRUE(Has(refused.err, address.empty() ? ": data checksum " : " starts below the 1024 KiB flash window"))
        << refused.err;
    EXPECT_FALSE(Has(refused.err, "boot the volume at")) << refused.err;
    EXPECT_FALSE(Has(refused.err, "nothing moves it")) << refused.err;
  }
}

}  // namespace
