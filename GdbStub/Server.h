// A GDB server for one emulated run: the run's debugger, serving the remote
// serial protocol to one debugger over TCP on the loopback interface only.
// The run waits at its first instruction for the debugger's word. While the
// guest runs, the connection is looked at every PollInstructions
// instructions, so that the debugger can interrupt it (Ctrl-C); a debugger
// that goes away is taken as a detach and the run goes on to its end.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Emulator/Debugger.h"
#include "GdbStub/Packets.h"
#include "Support/Expected.h"
#include "GdbStub/Target.h"

namespace gdb {

inline constexpr uint64_t PollInstructions = 0x10000;

class Server final : public emu::Debugger {
 public:
  // Listens on 127.0.0.1:port; port 0 takes any free one (Port says which).
  // relocation: where the image runs less the address it was linked at;
  // libraries: the run's other images (see Target).
  static support::Expected<std::unique_ptr<Server>> Listen(uint16_t port, uint32_t relocation,
                                                           const std::vector<Library> &libraries = {});
  ~Server() override;
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  uint16_t Port() const { return port_; }
  // Waits at most wait for the debugger, then listens no more: one
  // connection. An error when none came.
  support::Done Accept(std::chrono::milliseconds wait);
  // The run is over: tells a debugger waiting for the machine to stop that
  // it ended (exited, or terminated by the fault's signal), and closes.
  void Finished(const std::optional<emu::Fault> &fault);

  bool StopsAt(uint32_t eip) override;
  Resume Stopped(emu::HeldMachine &machine, uint32_t eip) override;
  void Faulted(emu::HeldMachine &machine, const emu::Fault &fault) override;

 private:
  struct Connection;
  Server(std::unique_ptr<Connection> connection, uint16_t port, uint32_t relocation,
         const std::vector<Library> &libraries);

  // Answers packets until one lets the machine go on; Closed when the
  // debugger went away.
  enum class Served { Resume, Detach, Kill, Closed };
  Served Serve(emu::HeldMachine &machine);
  // What the debugger sent while the guest ran, without waiting for more.
  void Poll();
  // Sends the stop reply a resume is waiting for.
  void ReplyToResume();
  bool Send(std::string_view bytes);
  void Disconnect();

  std::unique_ptr<Connection> connection_;
  uint16_t port_;
  Target target_;
  PacketReader reader_;
  std::deque<Received> pending_;  // read, not yet answered
  bool connected_ = false;
  bool owesStop_ = false;     // the debugger resumed the machine and waits for it to stop
  bool interrupted_ = false;  // it sent Ctrl-C while the guest ran
  uint64_t untilPoll_ = PollInstructions;
};

}  // namespace gdb
