// peisim-bench: figures of the shipped image on the emulated platform, one
// per line: the image size, the instructions and stack depth of every path
// of Figures.cpp (stack beside the buffers live at its deepest point), and
// default boots per second on one engine and one core, which depends on the
// machine, beside the host instructions per boot, which does not.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Emulator/EmulatedEngine.h"
#include "Figures.h"
#include "PeImage/PeImage.h"
#include "Support/File.h"
#include "Throughput.h"

namespace {

struct Arguments {
  std::string image = support::BesideExecutable({PEISIM_BENCH_IMAGE_FROM_INSTALL, PEISIM_BENCH_IMAGE_FROM_BUILD});
  unsigned long boots = 200000;
  bool countHostInstructions = true;
  bool help = false;
};

constexpr const char *Usage = "usage: peisim-bench [--image PATH] [--boots N] [--no-host-count]";
constexpr const char *Help =
    "Measures the DebugLevelPei image on the emulated IA-32 PEI platform and prints one figure a line.\n"
    "Usage: peisim-bench [OPTIONS]\n"
    "\n"
    "Options:\n"
    "  -h,--help                   Print this help message and exit\n"
    "  --image PATH                PE32 image to measure (default: the image installed beside the tool)\n"
    "  --boots N                   default boots to time for boots_per_second (default 200000)\n"
    "  --no-host-count             skip the counting run of host_instructions_per_boot\n"
    "\n"
    "Figures: image_bytes; for every path, its instructions and stack bytes (beside the buffers live at its\n"
    "deepest point); boots_per_second, per second of CPU time, the median of 10 rounds of the boots on one\n"
    "core, which depends on the machine; host_instructions_per_boot, from a second run of the tool under valgrind's callgrind\n"
    "(1000 boots), which does not.\n"
    "\n"
    "Exit status: 0 when every figure was measured, 1 when the image cannot be loaded or a boot faulted, 2 for bad arguments.\n";

bool Parse(int argc, char **argv, Arguments &arguments) {
  for (int index = 1; index < argc; ++index) {
    const std::string_view option = argv[index];
    if (option == "--help" || option == "-h") {
      arguments.help = true;
      return true;
    }
    if (option == "--no-host-count") {
      arguments.countHostInstructions = false;
      continue;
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
  if (argc == 3 && std::string_view(argv[1]) == figures::CountedBootsOption) {
    return figures::RunCountedBoots(argv[2]);  // the counting run under callgrind
  }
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
  auto rate = figures::TimeBoots(**engine, arguments.boots);
  if (!rate) {
    std::fprintf(stderr, "peisim-bench: %s\n", rate.error().c_str());
    return 1;
  }
  std::string why;
  const std::optional<uint64_t> hostInstructions =
      arguments.countHostInstructions ? figures::CountHostInstructions(arguments.image, why) : std::nullopt;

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
  std::printf("boots: %lu (%u round%s, on ", rate->boots, rate->rounds, rate->rounds == 1 ? "" : "s");
  rate->cpu >= 0 ? std::printf("cpu %d)\n", rate->cpu) : std::printf("no one cpu: the process could not be pinned)\n");
  std::printf("boots_per_second: %.0f (per CPU second, median round; rounds %.0f to %.0f)\n", rate->median, rate->slowest,
              rate->fastest);
  if (hostInstructions) {
    std::printf("host_instructions_per_boot: %llu (callgrind, %lu boots)\n",
                static_cast<unsigned long long>(*hostInstructions), figures::CountedBoots);
  } else if (arguments.countHostInstructions) {
    std::printf("host_instructions_per_boot: unknown (%s)\n", why.c_str());
  }
  return 0;
}
