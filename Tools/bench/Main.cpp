// peisim-bench: figures of the shipped image on the emulated platform, one
// per line: the image size, the instructions and stack depth of every path
// of Figures.cpp (stack beside the buffers the path holds), and default
// boots per second on one engine, which depends on the machine.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Emulator/EmulatedEngine.h"
#include "Figures.h"
#include "PeImage/PeImage.h"
#include "SimPlatform/Boot.h"
#include "Support/File.h"

namespace {

struct Arguments {
  std::string image = support::BesideExecutable({PEISIM_BENCH_IMAGE_FROM_INSTALL, PEISIM_BENCH_IMAGE_FROM_BUILD});
  unsigned long boots = 2000;
  bool help = false;
};

constexpr const char *Usage = "usage: peisim-bench [--image PATH] [--boots N]";
constexpr const char *Help =
    "Measures the DebugLevelPei image on the emulated IA-32 PEI platform and prints one figure a line.\n"
    "Usage: peisim-bench [OPTIONS]\n"
    "\n"
    "Options:\n"
    "  -h,--help                   Print this help message and exit\n"
    "  --image PATH                PE32 image to measure (default: the image installed beside the tool)\n"
    "  --boots N                   default boots to time for boots_per_second (default 2000)\n"
    "\n"
    "Figures: image_bytes; for every path, its instructions and stack bytes (beside the buffers it holds);\n"
    "boots_per_second, which depends on the machine.\n"
    "\n"
    "Exit status: 0 when every figure was measured, 1 when the image cannot be loaded or a boot faulted, 2 for bad arguments.\n";

bool Parse(int argc, char **argv, Arguments &arguments) {
  for (int index = 1; index < argc; ++index) {
    const std::string_view option = argv[index];
    if (option == "--help" || option == "-h") {
      arguments.help = true;
      return true;
    }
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
  if (arguments.help) {
    std::fputs(Help, stdout);
    return 0;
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
  auto paths = figures::MeasurePaths(**engine);
  if (!paths) {
    std::fprintf(stderr, "peisim-bench: %s\n", paths.error().c_str());
    return 1;
  }

  // Boots per second: the code is translated by now and every boot reuses it.
  const sim::BootOptions options{};
  const auto start = std::chrono::steady_clock::now();
  for (unsigned long boot = 0; boot < arguments.boots; ++boot) {
    if (!sim::Boot(**engine, options) || (*engine)->LastFault()) {
      const auto fault = (*engine)->LastFault();
      std::fprintf(stderr, "peisim-bench: boot %lu faulted: %s\n", boot,
                   fault ? fault->Describe().c_str() : "no status");
      return 1;
    }
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

  std::printf("image_bytes: %zu\n", image->file.size());
  for (const figures::PathFigures &path : *paths) {
    std::printf("# %s\n", path.what.c_str());
    std::printf("%s_instructions: %llu\n", path.name.c_str(), static_cast<unsigned long long>(path.instructions));
    std::printf("%s_stack_bytes: %u", path.name.c_str(), path.stackBytes);
    if (path.bufferBytes != 0) {
      std::printf(" (live buffers %s = %u bytes, %.3fx)", path.buffers.c_str(), path.bufferBytes,
                  double(path.stackBytes) / path.bufferBytes);
    }
    std::printf("\n");
  }
  std::printf("boots: %lu\n", arguments.boots);
  std::printf("boots_per_second: %.0f\n", double(arguments.boots) / elapsed.count());
  return 0;
}
