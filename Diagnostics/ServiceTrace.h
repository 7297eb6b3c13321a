// The trace of a run: every call from the image into the platform, PPI
// members included, with its arguments decoded, the status it returned and
// its call site in the image; and in the same stream the guest code the
// platform entered (the entry point, each notification, a library routine)
// and what it returned; and, when a dispatcher runs several PEIMs, each
// pass it begins, each PEIM it dispatches and each it leaves waiting. A run
// keeps at most MaxEvents events.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Emulator/RunObserver.h"
#include "Support/Guid.h"
#include "SimPlatform/Foundation.h"
#include "SimPlatform/Routines.h"
#include "Diagnostics/Symbols.h"

namespace diagnostics {

struct TraceValue {
  std::string name;  // the parameter's PI name, e.g. "VariableName"
  uint32_t word = 0;  // the argument word as passed
  std::string text;   // decoded, e.g. L"EFIDebug"
};

struct TraceEvent {
  // Note: an access the platform does not describe, answered all-ones.
  enum class Kind { Enter, Leave, Service, Pass, Dispatch, Waiting, Note };
  // What the platform entered: its entry point, a notification, a
  // status-code listener, or a routine a tool called.
  enum class Role { EntryPoint, Notification, Listener, Call };

  Kind kind = Kind::Service;
  unsigned depth = 0;  // guest code and services this event runs inside

  // Enter and Leave.
  Role role = Role::Call;
  unsigned notification = 0;  // 1 for the run's first notification
  uint32_t function = 0;
  std::optional<Location> functionLocation;
  std::optional<uint32_t> status;  // Leave: empty when the code did not return
  // What the code returns: an EFI_STATUS, a number (AsciiStrLen's UINTN) or
  // nothing (DebugPrint and DebugAssert are VOID: EAX is a leftover).
  enum class Returns { Status, Number, Nothing };
  Returns returns = Returns::Status;

  // Service: the call site is its return address.
  sim::Service service = sim::Service::Count;
  uint32_t callSite = 0;
  std::optional<Location> callSiteLocation;
  // Service arguments, or Enter's.
  std::vector<TraceValue> arguments;
  // What the service wrote through its out-pointers, once it returned.
  std::vector<TraceValue> results;
  // Service: events that ran inside it (callbacks), after this one.
  size_t inner = 0;
  // Which of the trace's images the function (Enter, Leave) or the call
  // site (Service) lies in; empty outside them all.
  std::optional<size_t> image;

  // Pass, Dispatch and Waiting: the dispatcher's pass, from 1, and the PEIM
  // it dispatches (its file's name when it lies in one, and FileHandle) or
  // leaves waiting (the term of its expression that is false).
  unsigned pass = 0;
  std::string peim;
  std::optional<support::Guid> file;
  uint32_t fileHandle = 0;
  std::string falseTerm;
  // Note: what was accessed and what it got, in one line.
  std::string note;
};

// One of the images a run holds, with its entry point.
struct TracedImage {
  const LoadedImage *image = nullptr;
  uint32_t entryPoint = 0;
};

// The PI name of a service, e.g. "LocatePpi".
std::string_view ServicePiName(sim::Service service);

class ServiceTrace final : public emu::RunObserver {
 public:
  static constexpr size_t MaxEvents = 10'000;

  // The image's routines by sim::Routine; 0 where not known.
  using RoutineAddresses = std::array<uint32_t, size_t(sim::Routine::Count)>;

  // platform supplies guest memory and the notification records; entryPoint
  // tells the entry point's calls apart, and routines the library routines
  // a tool calls, whose arguments are then named and read.
  ServiceTrace(sim::Foundation &platform, const LoadedImage &image, uint32_t entryPoint,
               const RoutineAddresses &routines = {});
  // A run of several images: each one's entry point is an entry point, and
  // addresses are named in the image they lie in. Each image must outlive
  // the trace.
  ServiceTrace(sim::Foundation &platform, std::vector<TracedImage> images, const RoutineAddresses &routines = {});

  const std::vector<TraceEvent> &Events() const { return events_; }
  // Events the bound left out.
  size_t Dropped() const { return dropped_; }

  void OnEnter(uint32_t function, std::span<const uint32_t> arguments) override;
  void OnLeave(uint32_t function, std::optional<uint32_t> status) override;
  void OnServiceCall(sim::Service service, uint32_t returnAddress, std::span<const uint32_t> arguments) override;
  void OnServiceReturn(sim::Service service, uint32_t status) override;
  void OnUndescribedAccess(const std::string &note) override;

  // The dispatcher's account, in order with the calls: a pass begins; a
  // PEIM is about to be dispatched at entryPoint (which then shows as an
  // entry point); the pass left a PEIM waiting.
  void OnPass(unsigned pass);
  void OnDispatch(unsigned pass, const std::string &peim, const std::optional<support::Guid> &file,
                  uint32_t fileHandle, uint32_t entryPoint);
  void OnWaiting(unsigned pass, const std::string &peim, const std::string &falseTerm);

 private:
  // Appends the event; false when the bound left it out.
  bool Record(TraceEvent event);
  TraceEvent DispatcherEvent(TraceEvent::Kind kind, unsigned pass, const std::string &peim) const;
  // An address, with the symbol it names in the image.
  std::string Named(uint32_t address) const;
  // Where address lies, and in which image.
  std::optional<Location> Locate(uint32_t address, std::optional<size_t> *image = nullptr) const;
  bool IsEntryPoint(uint32_t function) const;

  sim::Foundation &platform_;
  std::vector<TracedImage> images_;
  uint32_t dispatchedEntry_ = 0;  // of the PEIM the dispatcher runs now
  RoutineAddresses routines_;
  std::vector<TraceEvent> events_;
  size_t dropped_ = 0;
  size_t notificationsSeen_ = 0;
  size_t listenerCallsSeen_ = 0;
  // What is running, innermost last: the event that opened each (none when
  // the bound left it out).
  struct Open {
    std::optional<size_t> event;
    TraceEvent::Role role;
    unsigned notification;
    TraceEvent::Returns returns;
    size_t services;  // services_.size() when it was entered
    uint32_t function;
  };
  // The innermost code leaves, with status or, faulted, without.
  void LeaveInnermost(uint32_t function, std::optional<uint32_t> status);
  std::vector<Open> code_;      // guest code entered
  std::vector<std::optional<size_t>> services_;  // services called
};

}  // namespace diagnostics
