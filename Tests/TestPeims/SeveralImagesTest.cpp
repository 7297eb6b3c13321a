// Several images in one peisim run: dispatched in the order given, each
// with a FileHandle of its own, on one platform whose PPIs and HOBs they
// share, so that a producer's PPI reaches its consumer.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "Tests/Tools/RunPeisim.h"

namespace {

using peisimtest::Peisim;
using peisimtest::PeisimStreams;
using peisimtest::Result;
using peisimtest::ScratchDir;

bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The marker HOB the consumer leaves, carrying the sum 2 + 3 that the
// producer's member computed.
constexpr const char *SumHob = "type 4, length 32, name 8e41b7d2-5c06-4a9f-831d-6fa02be954c3, data 05 00 00 00 00 00 00 00";

std::string Images(std::initializer_list<const char *> paths) {
  std::string arguments;
  for (const char *path : paths) arguments += std::string(" --image ") + path;
  return arguments;
}

// In order the two meet; the other way round the consumer finds nothing
// installed yet, and LocatePpi's EFI_NOT_FOUND is its status.
TEST(SeveralImages, DispatchedInOrderOnOnePpiDatabase) {
  const struct {
    std::initializer_list<const char *> images;
    const char *consumer;
    bool sum;
  } cases[] = {
      {{TEST_PRODUCERPEIM, TEST_CONSUMERPEIM}, "EFI_SUCCESS", true},
      {{TEST_CONSUMERPEIM, TEST_PRODUCERPEIM}, "EFI_NOT_FOUND", false},
  };
  for (const auto &c : cases) {
    const Result run = Peisim(Images(c.images));
    EXPECT_EQ(run.status, 0) << run.out;
    const size_t first = run.out.find(std::string("pass 1: dispatched ") + *c.images.begin() + ": ");
    const size_t second = run.out.find(std::string("pass 1: dispatched ") + *(c.images.begin() + 1) + ": ");
    EXPECT_LT(first, second) << run.out;
    EXPECT_TRUE(Has(run.out, std::string("dispatched ") + TEST_CONSUMERPEIM + ": " + c.consumer)) << run.out;
    EXPECT_TRUE(Has(run.out, std::string("dispatched ") + TEST_PRODUCERPEIM + ": EFI_SUCCESS")) << run.out;
    EXPECT_EQ(Has(run.out, SumHob), c.sum) << run.out;
  }
}

// The platform file's images, relative to its directory, or the options'
// in their place.
TEST(SeveralImages, FromThePlatformFileUnlessOptionsGiveThem) {
  ScratchDir dir;
  std::filesystem::copy_file(TEST_PRODUCERPEIM, dir / "producer.efi");
  std::filesystem::copy_file(TEST_CONSUMERPEIM, dir / "consumer.efi");
  std::ofstream(dir / "platform.toml") << "images = [\"producer.efi\", \"consumer.efi\"]\n";
  const Result fromFile = Peisim("--platform " + (dir / "platform.toml"));
  EXPECT_EQ(fromFile.status, 0) << fromFile.out;
  EXPECT_TRUE(Has(fromFile.out, "/consumer.efi: EFI_SUCCESS")) << fromFile.out;
  EXPECT_TRUE(Has(fromFile.out, SumHob)) << fromFile.out;

  const Result overridden = Peisim("--platform " + (dir / "platform.toml") + Images({TEST_CONSUMERPEIM}));
  EXPECT_EQ(overridden.status, 0) << overridden.out;
  EXPECT_TRUE(Has(overridden.out, "entry: EFI_NOT_FOUND")) << overridden.out;
  EXPECT_FALSE(Has(overridden.out, "producer.efi")) << overridden.out;
}

// One line naming the image that does not load, and no run at all.
TEST(SeveralImages, AnImageThatDoesNotLoadStopsTheRunBeforeItStarts) {
  ScratchDir dir;
  std::ofstream(dir / "garbage.efi") << "not a PE32 image";
  for (const std::string &bad : {dir / "missing.efi", dir / "garbage.efi"}) {
    const auto run = PeisimStreams(Images({TEST_PRODUCERPEIM}) + " --image " + bad + Images({TEST_CONSUMERPEIM}));
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(peisimtest::Lines(run.err), 1u) << run.err;
    EXPECT_TRUE(Has(run.err, bad)) << run.err;
  }
}

}  // namespace
