// Writes the drcov fuzzer's seeds: the coverage files of real runs of
// peisim's session as this build makes it, so that the seeds follow every
// change to the writer, the images and the platform. In DIR: image.drcov,
// the shipped image alone, then again with CreateHob failing, added to the
// same file; images.drcov, the producer, the consumer and the shipped image
// in one run; volume.drcov, the shipped volume. The lcov tracefiles
// written beside them are no drcov files and go.
// Usage: drcov_seed_runs DIR IMAGE PRODUCER CONSUMER VOLUME VOLUME_ADDRESS
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Tools/peisim/Session.h"

namespace {

constexpr uint32_t OutOfResources = 0x80000009;  // EFI_OUT_OF_RESOURCES

bool Covered(peisim::Request request, const std::string &path, bool append) {
  request.coverage = peisim::CoverageRequest{path, append};
  const auto report = peisim::Run(request);
  if (!report) {
    std::fprintf(stderr, "drcov_seed_runs: %s: %s\n", path.c_str(), report.error().c_str());
    return false;
  }
  std::filesystem::remove(path + ".info");
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: drcov_seed_runs DIR IMAGE PRODUCER CONSUMER VOLUME VOLUME_ADDRESS\n");
    return 2;
  }
  const std::string dir = argv[1];
  peisim::Request image;
  image.images = {argv[2]};
  peisim::Request failing = image;
  failing.boot.inject.push_back({sim::Service::CreateHob, OutOfResources});
  peisim::Request images;
  images.images = {argv[3], argv[4], argv[2]};
  peisim::Request volume;
  volume.volume = peisim::VolumeRequest{argv[5], uint32_t(std::strtoul(argv[6], nullptr, 0))};
  const bool written = Covered(image, dir + "/image.drcov", false) && Covered(failing, dir + "/image.drcov", true) &&
                       Covered(images, dir + "/images.drcov", false) && Covered(volume, dir + "/volume.drcov", false);
  return written ? 0 : 1;
}
