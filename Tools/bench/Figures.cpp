#include "Figures.h"

#include <functional>
#include <optional>
#include <span>

#include "SimPlatform/Boot.h"

namespace figures {
namespace {

using support::Fail;

using Words = std::function<std::vector<uint32_t>(sim::Foundation &)>;

struct LibraryCall {
  sim::Routine routine;
  Words words;  // the cdecl argument words, strings placed in guest memory
};

// The stack buffers of the library and the kit, each in the routine that
// holds it while it calls on.
struct Buffer {
  const char *name;
  uint32_t bytes;
};
// SendDebugRecord's record: its 208 bytes and the 4 by which its size, which
// counts the lead, runs past them.
constexpr Buffer DebugRecord{"debug record", 212};
constexpr Buffer AssertRecord{"assertion record", 200};  // DebugAssert's
// ReportStatusCodeEx's, inlined into both senders: the data header and at
// most 492 bytes of data.
constexpr Buffer StatusCode{"status code", 512};

// The buffers live at a path's deepest point: that of the sender whose
// ReportStatusCode call goes deepest, and the status-code buffer inlined
// into it. An assertion inside DebugPrint is raised before SendDebugRecord
// is called, so the debug record is not on the stack then.
constexpr Buffer DebugRecordSent[] = {DebugRecord, StatusCode};
constexpr Buffer AssertionSent[] = {AssertRecord, StatusCode};

struct Path {
  const char *name;
  const char *what;
  std::span<const Buffer> live;  // the buffers live at its deepest point
  sim::BootOptions boot;
  std::optional<LibraryCall> call;  // none: the figures are the boot's own
};

// EFI_PEIM_NOTIFY_ENTRY_POINT takes three arguments; the callback is the
// deepest routine of a boot.
constexpr uint32_t NotifyArgumentBytes = 3 * 4;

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
      {"boot", "default boot", {}, {}, std::nullopt},
      {"print_loaded", "DebugPrint(0x80000000, \"Loaded %a at 0x%08x\\n\", \"Module\", 0x1000)", DebugRecordSent, {},
       LibraryCall{sim::Routine::DebugPrint,
                   [](sim::Foundation &platform) {
                     return PrintWords(platform, "Loaded %a at 0x%08x\n", {sim::PlaceString(platform, "Module"), 0x1000});
                   }}},
      {"print_largest", "DebugPrint, 103-character format of 24 \"%d,\" and text, 24 arguments",
       DebugRecordSent, {},
       LibraryCall{sim::Routine::DebugPrint,
                   [](sim::Foundation &platform) {
                     const std::string format = Repeat("%d,", 24) + std::string(31, 'a');
                     return PrintWords(platform, format, std::vector<uint32_t>(24, 0x12345678));
                   }}},
      {"assert_short", "DebugAssert(\"a.c\", 1, \"x\")", AssertionSent, {},
       LibraryCall{sim::Routine::DebugAssert,
                   [](sim::Foundation &platform) {
                     return std::vector<uint32_t>{sim::PlaceString(platform, "a.c"), 1, sim::PlaceString(platform, "x")};
                   }}},
      {"hob_failure", "boot whose CreateHob fails: the callback's assertion", AssertionSent, noHob, std::nullopt},
      {"print_nested_assert", "DebugPrint of 25 \"%x\" arguments: the argument-list assertion inside it",
       AssertionSent, {},
       LibraryCall{sim::Routine::DebugPrint,
                   [](sim::Foundation &platform) {
                     return PrintWords(platform, Repeat("%x", 25), std::vector<uint32_t>(25, 0x12345678));
                   }}},
  };
}

PathFigures Measured(const Path &path, uint64_t instructions, uint32_t stackBytes) {
  PathFigures figures{path.name, path.what, instructions, stackBytes, 0, {}};
  for (const Buffer &buffer : path.live) {
    figures.bufferBytes += buffer.bytes;
    if (!figures.buffers.empty()) figures.buffers += " + ";
    figures.buffers += std::string(buffer.name) + " " + std::to_string(buffer.bytes);
  }
  return figures;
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
      measured.push_back(Measured(path, engine.Instructions(), engine.StackPeakBytes() - NotifyArgumentBytes));
      continue;
    }
    const std::vector<uint32_t> words = path.call->words(engine.Platform());
    engine.BeginBoot();  // the call's own figures: a fresh count and a repainted stack
    if (!engine.Platform().CallGuest(engine.RoutineAddress(path.call->routine), words)) {
      return Fail(std::string(path.name) + ": the call faulted: " + FaultText(engine));
    }
    measured.push_back(Measured(path, engine.Instructions(), engine.StackPeakBytes() - uint32_t(4 * words.size())));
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
