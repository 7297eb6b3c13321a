// A volume boots only where it was built to lie: its images run in place,
// fixed up for their addresses there, and nothing moves them. Booted
// elsewhere it is refused in one line that says what boots, and what that
// line advises does boot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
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

}  // namespace
