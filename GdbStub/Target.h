// The emulated IA-32 CPU as GDB's remote target: answers each packet the
// debugger sends against the machine held at a stop, keeps the breakpoints,
// and says whether the run stops before an instruction. It knows nothing of
// sockets: the server feeds it packets and sends what it answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Emulator/Debugger.h"
#include "GdbStub/Signals.h"

namespace gdb {

// Why the machine stopped, or how the run ended, as a stop reply says it.
struct StopReason {
  enum class Kind {
    Signal,              // a step, an interrupt, a fault
    Breakpoint,          // a Z0 breakpoint
    HardwareBreakpoint,  // a Z1 breakpoint
    Exited,              // the run ended with exitCode
    Terminated,          // the run ended with signal
  } kind = Kind::Signal;
  Signal signal = Signal::Trap;
  uint8_t exitCode = 0;
};

// An image of the run besides the one GDB was given: the file GDB reads its
// symbols from, and where its lowest section lies, which is how GDB places
// a library's one segment (a PE file's sections as BFD lays them out).
struct Library {
  std::string path;
  uint32_t segment = 0;
};

// Whether the library list can name path: it is an XML document, which
// carries UTF-8 text without control characters besides tab, line feed and
// carriage return. The list leaves out a library it cannot name.
bool Listable(std::string_view path);

// Breakpoints one session may hold; more are refused.
inline constexpr size_t MaxBreakpoints = 1024;

class Target {
 public:
  // relocation: where the image runs less the address it was linked at,
  // what qOffsets tells the debugger to move its symbols by; libraries:
  // the other images, which qXfer:libraries:read lists when there are any.
  explicit Target(uint32_t relocation, const std::vector<Library> &libraries = {});

  enum class Next {
    Serve,   // stay stopped, read the next packet
    Resume,  // let the machine run (continue, or step: StopsAt says which)
    Detach,  // let it run to the end without the debugger
    Kill,    // end the run
  };
  struct Answer {
    std::optional<std::string> reply;  // packet data to send; none for 'k'
    Next next = Next::Serve;
  };
  // One packet's data (escaped as it came) answered against machine.
  Answer Handle(std::string_view packet, emu::HeldMachine &machine);

  // Before the instruction at eip: whether a step ends or a breakpoint is
  // set there. The run starts stopped at its first instruction.
  bool StopsAt(uint32_t eip) const {
    return stepping_ || (!breakpoints_.empty() && BreakpointAt(eip) != nullptr);
  }
  // The machine stopped before eip, as StopsAt asked.
  void StoppedAt(uint32_t eip);
  // It stopped, or the run ended, for another reason.
  void StoppedBy(StopReason reason);
  // The stop reply for the last stop.
  std::string StopReply() const;

  // Whether packets are acknowledged: until QStartNoAckMode.
  bool Acknowledges() const { return acknowledges_; }

 private:
  struct Breakpoint {
    uint32_t address;
    bool hardware;
    auto operator<=>(const Breakpoint &) const = default;
  };
  const Breakpoint *BreakpointAt(uint32_t eip) const;

  std::string Supported(std::string_view features);
  std::string ReadRegisters(const emu::HeldMachine &machine) const;
  std::string WriteRegisters(std::string_view hex, emu::HeldMachine &machine);
  std::string ReadRegister(std::string_view number, const emu::HeldMachine &machine) const;
  std::string WriteRegister(std::string_view assignment, emu::HeldMachine &machine);
  std::string ReadMemory(std::string_view range, const emu::HeldMachine &machine) const;
  std::string WriteMemory(std::string_view request, bool binary, emu::HeldMachine &machine);
  std::string ChangeBreakpoint(std::string_view request, bool insert);
  Answer Resume(std::string_view request, bool step, emu::HeldMachine &machine);
  std::string Query(std::string_view query);

  // "qXfer:OBJECT:read:ANNEX:OFFSET,LENGTH" after the object's prefix,
  // answered from document when annex names it.
  std::string Transfer(std::string_view request, std::string_view annex, std::string_view document) const;

  uint32_t relocation_;
  std::string libraryList_;  // the qXfer:libraries document; empty without libraries
  bool stepping_ = true;  // so that the run stops at its first instruction
  bool acknowledges_ = true;
  bool reportsSoftwareBreakpoints_ = false;  // the debugger understands "swbreak"
  bool reportsHardwareBreakpoints_ = false;  // and "hwbreak"
  std::vector<Breakpoint> breakpoints_;      // sorted, each once
  StopReason stop_;
};

}  // namespace gdb
