#include "Figures.h"

#include <functional>
#include <optional>

#include "SimPlatform/Boot.h"

namespace figures {
namespace {

using support::Fail;

using Words = std::function<std::vector<uint32_t>(sim::Foundation &)>;

struct LibraryCall {
  sim::Routine routine;
  Words words;  // the cdecl argument words, strings placed in guest memory
};

struct Path {
  const char *name;
  const char *what;
  uint32_t bufferBytes;
  sim::BootOptions boot;
  std::optional<LibraryCall> call;  // none: the figures are the boot's own
};

// EFI_PEIM_NOTIFY_ENTRY_POINT takes three arguments; the callback is the
// deepest routine of a boot.
constexpr uint32_t NotifyArgumentBytes = 3 * 4;

// The debug record's 208 bytes and the 4 by which its size, which counts the
// lead, runs past them.
constexpr uint32_t DebugRecordBuffer = 212;
constexpr uint32_t AssertRecordBuffer = 200;
constexpr uint32_t StatusCodeBuffer = 512;  // data header and at most 492 bytes of data

std::vector<uint32_t> PrintWords(sim::Foundation &platform, const std::string &format, std::vector<uint32_t> rest) {
  std::vector<uint32_t> words{0x80000000, sim::PlaceString(platform, format)};
  words.insert(words.end(), rest.begin(), rest.end());
  return words;
}

std::string Repeat(const std::string &piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

std::vector<Path> Paths() {
  sim::BootOptions noHob;
  noHob.inject = {{sim::Service::CreateHob, 0x80000009}};  // EFI_OUT_OF_RESOURCES
  return {
      {"boot", "default boot", 0, {}, std::nullopt},
      {"print_loaded", "DebugPrint(0x80000000, \"Loaded %a at 0x%08x\\n\", \"Module\", 0x1000)", 0, {},
       LibraryCall{sim::Routine::DebugPrint,
                   [](sim::Foundation &platform) {
                     return PrintWords(platform, "Loaded %a at 0x%08x\n", {sim::PlaceString(platform, "Module"), 0x1000});
                   }}},
      {"print_largest", "DebugPrint, 103-character format of 24 \"%d,\" and text, 24 arguments",
       DebugRecordBuffer + StatusCodeBuffer, {},
       LibraryCall{sim::Routine::DebugPrint,
                   [](sim::Foundation &platform) {
                     const std::string format = Repeat("%d,", 24) + std::string(31, 'a');
                     return PrintWords(platform, format, std::vector<uint32_t>(24, 0x12345678));
                   }}},
      {"assert_short", "DebugAssert(\"a.c\", 1, \"x\")", AssertRecordBuffer + StatusCodeBuffer, {},
       LibraryCall{sim::Routine::DebugAssert,
                   [](sim::Foundation &platform) {
                     return std::vector<uint32_t>{sim::PlaceString(platform, "a.c"), 1, sim::PlaceString(platform, "x")};
                   }}},
      {"hob_failure", "boot whose CreateHob fails: the callback's assertion", AssertRecordBuffer + StatusCodeBuffer,
       noHob, std::nullopt},
      {"print_nested_assert", "DebugPrint of 25 \"%x\" arguments: the argument-list assertion inside it",
       DebugRecordBuffer + AssertRecordBuffer + StatusCodeBuffer, {},
       LibraryCall{sim::Routine::DebugPrint,
                   [](sim::Foundation &platform) {
                     return PrintWords(platform, Repeat("%x", 25), std::vector<uint32_t>(25, 0x12345678));
                   }}},
  };
}

std::string FaultText(const emu::EmulatedEngine &engine) {
  const auto fault = engine.LastFault();
  return fault ? fault->Describe() : "no status";
}

}  // namespace

support::Expected<std::vector<PathFigures>> MeasurePaths(emu::EmulatedEngine &engine) {
  std::vector<PathFigures> measured;
  for (const Path &path : Paths()) {
    if (!sim::Boot(engine, path.boot) || engine.LastFault()) {
      return Fail(std::string(path.name) + ": the boot faulted: " + FaultText(engine));
    }
    if (!path.call) {
      measured.push_back({path.name, path.what, engine.Instructions(),
                          engine.StackPeakBytes() - NotifyArgumentBytes, path.bufferBytes});
      continue;
    }
    const std::vector<uint32_t> words = path.call->words(engine.Platform());
    engine.BeginBoot();  // the call's own figures: a fresh count and a repainted stack
    if (!engine.Platform().CallGuest(engine.RoutineAddress(path.call->routine), words)) {
      return Fail(std::string(path.name) + ": the call faulted: " + FaultText(engine));
    }
    measured.push_back({path.name, path.what, engine.Instructions(),
                        engine.StackPeakBytes() - uint32_t(4 * words.size()), path.bufferBytes});
  }
  return measured;
}

std::vector<Figure> Named(size_t imageBytes, const std::vector<PathFigures> &paths) {
  std::vector<Figure> named{{"image_bytes", imageBytes}};
  for (const PathFigures &path : paths) {
    named.push_back({path.name + "_instructions", path.instructions});
    named.push_back({path.name + "_stack_bytes", path.stackBytes});
  }
  return named;
}

}  // namespace figures
