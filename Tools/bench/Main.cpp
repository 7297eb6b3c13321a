// peisim-bench: figures of the shipped image on the emulated platform, one
// per line: image size, instructions and stack peak of a default boot and of
// the largest DebugPrint and DebugAssert records, and default boots per
// second on one engine.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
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

struct Figures {
  uint64_t instructions = 0;
  uint32_t stackPeak = 0;
};

// A default boot, then one call of the routine with the words that
// wordsFor gives (placing its strings); the figures are those of the call,
// whose stack use is far deeper than the boot's.
std::optional<Figures> MeasureCall(emu::EmulatedEngine &engine, sim::Routine routine,
                                   const std::function<std::vector<uint32_t>(sim::Foundation &)> &wordsFor) {
  if (!sim::Boot(engine, sim::BootOptions{}) || engine.LastFault()) return std::nullopt;
  const std::vector<uint32_t> words = wordsFor(engine.Platform());
  const uint64_t before = engine.Instructions();
  if (!engine.Platform().CallGuest(engine.RoutineAddress(routine), words)) return std::nullopt;
  return Figures{engine.Instructions() - before, engine.StackPeakBytes()};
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

  // The largest records: a 103-character format naming 24 arguments, and an
  // assertion whose strings are cut to 200 bytes.
  const auto print = MeasureCall(**engine, sim::Routine::DebugPrint, [](sim::Foundation &platform) {
    std::string format;
    for (int i = 0; i < 24; ++i) format += "%x";
    format.resize(103, '.');
    std::vector<uint32_t> words{0x80000000, sim::PlaceString(platform, format)};
    words.resize(words.size() + 24, 0x12345678);
    return words;
  });
  const auto assertion = MeasureCall(**engine, sim::Routine::DebugAssert, [](sim::Foundation &platform) {
    return std::vector<uint32_t>{sim::PlaceString(platform, std::string(150, 'f')), 1234,
                                 sim::PlaceString(platform, std::string(150, 'e'))};
  });
  if (!print || !assertion) {
    std::fprintf(stderr, "peisim-bench: a library call faulted\n");
    return 1;
  }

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
  std::printf("debug_print_instructions: %llu\n", static_cast<unsigned long long>(print->instructions));
  std::printf("debug_print_stack_peak_bytes: %u\n", print->stackPeak);
  std::printf("debug_assert_instructions: %llu\n", static_cast<unsigned long long>(assertion->instructions));
  std::printf("debug_assert_stack_peak_bytes: %u\n", assertion->stackPeak);
  std::printf("boots: %lu\n", arguments.boots);
  std::printf("boots_per_second: %.0f\n", double(arguments.boots) / elapsed.count());
  return 0;
}
