#include "Tools/bench/Figures.h"

#include <optional>
#include <span>

#include "SimPlatform/Boot.h"
#include "SimPlatform/LibraryCall.h"

namespace figures {
namespace {

using support::Fail;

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
  std::optional<sim::LibraryCall> call;  // none: the figures are the boot's own
};

// EFI_PEIM_NOTIFY_ENTRY_POINT takes three arguments; the callback is the
// deepest routine of a boot.
constexpr uint32_t NotifyArgumentBytes = 3 * 4;

std::string Repeat(const std::string &piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

// DebugPrint's variable arguments: count words of value.
std::vector<sim::GuestArgument> Words(size_t count, uint32_t value) {
  return std::vector<sim::GuestArgument>(count, sim::GuestArgument{sim::GuestArgument::Kind::U32, value, {}});
}

std::vector<Path> Paths() {
  using Kind = sim::GuestArgument::Kind;
  sim::BootOptions noHob;
  noHob.inject = {{sim::Service::CreateHob, 0x80000009}};  // EFI_OUT_OF_RESOURCES
  return {
      {"boot", "default boot", {}, {}, std::nullopt},
      {"print_loaded", "DebugPrint(0x80000000, \"Loaded %a at 0x%08x\\n\", \"Module\", 0x1000)", DebugRecordSent, {},
       sim::PrintCall(0x80000000, "Loaded %a at 0x%08x\n", {{Kind::AsciiString, 0, "Module"}, {Kind::U32, 0x1000, {}}})},
      {"print_largest", "DebugPrint, 103-character format of 24 \"%d,\" and text, 24 arguments", DebugRecordSent, {},
       sim::PrintCall(0x80000000, Repeat("%d,", 24) + std::string(31, 'a'), Words(24, 0x12345678))},
      {"assert_short", "DebugAssert(\"a.c\", 1, \"x\")", AssertionSent, {}, sim::AssertCall("a.c", 1, "x")},
      {"hob_failure", "boot whose CreateHob fails: the callback's assertion", AssertionSent, noHob, std::nullopt},
      {"print_nested_assert", "DebugPrint of 25 \"%x\" arguments: the argument-list assertion inside it",
       AssertionSent, {}, sim::PrintCall(0x80000000, Repeat("%x", 25), Words(25, 0x12345678))},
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
    SUPPORT_TRY_ASSIGN(const std::vector<uint32_t> words, sim::PlaceCall(engine.Platform(), *path.call));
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
