// peisim-bench: figures of the shipped image on the emulated platform, one
// per line: the image size, the instructions and stack depth of every path
// of Figures.cpp (stack beside the buffers live at its deepest point), and
// default boots per second on one engine and one core, which depends on the
// machine, beside the host instructions per boot, which does not.
#include <cstdio>
#include <string>
#include <string_view>

#include "Tools/CommandLine/CommandLine.h"
#include "Emulator/EmulatedEngine.h"
#include "Tools/bench/Figures.h"
#include "PeImage/PeImage.h"
#include "Support/File.h"
#include "Tools/bench/Throughput.h"

namespace {

int Main(int argc, char **argv) {
  if (argc == 3 && std::string_view(argv[1]) == figures::CountedBootsOption) {
    return figures::RunCountedBoots(argv[2]);  // the counting run under callgrind
  }
  cli::Command app{"Measures the DebugLevelPei image on the emulated IA-32 PEI platform and prints one figure a line.",
               "peisim-bench"};
  cli::Setup(app, "when a boot or a call faulted",
             "Figures: image_bytes; for every path, its instructions and stack bytes (beside the buffers live at its "
             "deepest point); boots_per_second, per second of CPU time, the median of 10 rounds of the boots on one "
             "core, which depends on the machine; host_instructions_per_boot, from a second run of the tool under "
             "valgrind's callgrind (1000 boots), which does not.");
  std::string imagePath = support::BesideExecutable({PEISIM_BENCH_IMAGE_FROM_INSTALL, PEISIM_BENCH_IMAGE_FROM_BUILD});
  unsigned long boots = 200000;
  bool noHostCount = false;
  app.Add("--image", imagePath, "PE32 image to measure").ValueText("PATH").ShowDefault();
  app.Add("--boots", boots, "default boots to time for boots_per_second")
      .ValueText("N")
      .Range(1ul, 1'000'000'000ul)
      .ShowDefault();
  app.Flag("--no-host-count", noHostCount, "skip the counting run of host_instructions_per_boot");
  const auto badInput = [](const std::string &message) { return cli::BadInput("peisim-bench", message); };
  if (const auto ended = cli::Parse(app, argc, argv, badInput)) return *ended;

  auto image = pe::Load(imagePath);
  if (!image) return badInput(image.error());
  auto engine = emu::EmulatedEngine::Create(*image);
  if (!engine) return badInput(engine.error());
  const auto finding = [](const std::string &message) {
    std::fprintf(stderr, "peisim-bench: %s\n", message.c_str());
    return cli::ExitFinding;
  };
  auto paths = figures::MeasurePaths(**engine);
  if (!paths) return finding(paths.error());

  // Boots per second: the code is translated by now and every boot reuses it.
  auto rate = figures::TimeBoots(**engine, boots);
  if (!rate) return finding(rate.error());
  std::string why;
  const std::optional<uint64_t> hostInstructions =
      noHostCount ? std::nullopt : figures::CountHostInstructions(imagePath, why);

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
  } else if (!noHostCount) {
    std::printf("host_instructions_per_boot: unknown (%s)\n", why.c_str());
  }
  return cli::ExitOk;
}

}  // namespace

int main(int argc, char **argv) { return Main(argc, argv); }
