// peisim-bench: figures of the shipped image on the emulated platform, one
// per line: image size, instructions and stack peak of a default boot, and
// default boots per second on one engine.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Emulator/EmulatedEngine.h"
#include "PeImage/PeImage.h"
#include "SimPlatform/Boot.h"

namespace {

struct Arguments {
  std::string image = PEISIM_BENCH_DEFAULT_IMAGE;
  unsigned long boots = 2000;
};

constexpr const char *Usage = "usage: peisim-bench [--image PATH] [--boots N]";

bool Parse(int argc, char **argv, Arguments &arguments) {
  for (int index = 1; index < argc; ++index) {
    const std::string_view option = argv[index];
    if (index + 1 >= argc) return false;
    const char *value = argv[++index];
    if (option == "--image") {
      arguments.image = value;
    } else if (option == "--boots") {
      char *end = nullptr;
      arguments.boots = std::strtoul(value, &end, 10);
      if (*value == '\0' || *end != '\0' || arguments.boots == 0) return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  Arguments arguments;
  if (!Parse(argc, argv, arguments)) {
    std::fprintf(stderr, "%s\n", Usage);
    return 2;
  }
  auto image = pe::Load(arguments.image);
  if (!image) {
    std::fprintf(stderr, "peisim-bench: %s\n", image.error().c_str());
    return 1;
  }
  auto engine = emu::EmulatedEngine::Create(*image);
  if (!engine) {
    std::fprintf(stderr, "peisim-bench: %s\n", engine.error().c_str());
    return 1;
  }
  const sim::BootOptions options{};

  // One boot for the per-boot figures; it also translates the code, which
  // every later boot reuses.
  if (!sim::Boot(**engine, options) || (*engine)->LastFault()) {
    const auto fault = (*engine)->LastFault();
    std::fprintf(stderr, "peisim-bench: the default boot faulted: %s\n",
                 fault ? fault->Describe().c_str() : "no status");
    return 1;
  }
  const uint64_t instructions = (*engine)->Instructions();
  const uint32_t stackPeak = (*engine)->StackPeakBytes();

  const auto start = std::chrono::steady_clock::now();
  for (unsigned long boot = 0; boot < arguments.boots; ++boot) {
    if (!sim::Boot(**engine, options)) {
      std::fprintf(stderr, "peisim-bench: boot %lu faulted: %s\n", boot, (*engine)->LastFault()->Describe().c_str());
      return 1;
    }
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

  std::printf("image_bytes: %zu\n", image->file.size());
  std::printf("instructions_per_boot: %llu\n", static_cast<unsigned long long>(instructions));
  std::printf("stack_peak_bytes: %u\n", stackPeak);
  std::printf("boots: %lu\n", arguments.boots);
  std::printf("boots_per_second: %.0f\n", double(arguments.boots) / elapsed.count());
  return 0;
}
