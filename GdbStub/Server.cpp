/*
 * Carries one debugger session through the emulated run. After Listen and Accept, StopsAt checks
 * for a reason to stop and now and then reads the socket without blocking. Stopped and Faulted
 * record the stop reason in the target, send the reply a resume is owed, then answer packets with
 * blocking reads until one ends the stop. Packets read but not yet answered stay queued for the
 * next stop. Once the connection is closed, the guest runs on without stops.
 */
#include "GdbStub/Server.h"

#include <poll.h>

#include <asio.hpp>
#include <array>

namespace gdb {
namespace {

using support::Fail;

// Packets read while the guest runs wait here; past this many the rest wait
// in the socket, so a debugger that floods the run holds no more memory.
constexpr size_t MaxPending = 256;

constexpr std::string_view Loopback = "127.0.0.1";

constexpr std::chrono::milliseconds CloseWait{1000};

}  // namespace

// The acceptor and socket are built on io, so it must stay declared first: members are destroyed
// in reverse order, and both must go before it.
struct Server::Connection {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io};
  asio::ip::tcp::socket socket{io};
};

support::Expected<std::unique_ptr<Server>> Server::Listen(uint16_t port, uint32_t relocation,
                                                          const std::vector<Library> &libraries) {
  auto connection = std::make_unique<Connection>();
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4(Loopback), port);
  const std::string where = std::string(Loopback) + ":" + std::to_string(port);
  asio::error_code error;
  // Each call returns its error code, which tests true on failure, so the chain ends at the first
  // failing step and error keeps that step's message.
  if (connection->acceptor.open(endpoint.protocol(), error) ||
      connection->acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), error) ||
      connection->acceptor.bind(endpoint, error) || connection->acceptor.listen(1, error)) {
    return Fail("cannot listen on " + where + ": " + error.message());
  }
  const uint16_t bound = connection->acceptor.local_endpoint(error).port();
  if (error) return Fail("cannot listen on " + where + ": " + error.message());
  return std::unique_ptr<Server>(new Server(std::move(connection), bound, relocation, libraries));
}

Server::Server(std::unique_ptr<Connection> connection, uint16_t port, uint32_t relocation,
               const std::vector<Library> &libraries)
    : connection_(std::move(connection)), port_(port), target_(relocation, libraries) {}

// Defined here because destroying the unique_ptr needs the complete Connection, which the header
// only declares.
Server::~Server() = default;

support::Done Server::Accept(std::chrono::milliseconds wait) {
  Connection &c = *connection_;
  std::optional<asio::error_code> accepted;
  // The handler writes to a local by reference, so it must have run before this function returns.
  // On a timeout, closing the acceptor makes it due with a cancellation error, and the second run
  // delivers it.
  c.acceptor.async_accept(c.socket, [&](const asio::error_code &error) { accepted = error; });
  c.io.run_for(wait);
  asio::error_code ignored;
  c.acceptor.close(ignored);  // one debugger: later ones are refused
  if (!accepted) {
    c.io.restart();
    c.io.run();  // the cancelled accept's handler
    return Fail("no debugger connected to " + std::string(Loopback) + ":" + std::to_string(port_) + " within " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) + " s");
  }
  if (*accepted) return Fail("cannot accept the debugger's connection: " + accepted->message());
  c.socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  connected_ = true;
  return support::Ok();
}

bool Server::Send(std::string_view bytes) {
  asio::error_code error;
  asio::write(connection_->socket, asio::buffer(bytes.data(), bytes.size()), error);
  if (error) Disconnect();
  return !error;
}

// Closes after the debugger has read the last reply: what it still sends is
// read until it closes too (for at most CloseWait), since closing a socket
// with unread bytes resets the connection, and the reset can overtake the
// reply.
void Server::Disconnect() {
  asio::ip::tcp::socket &socket = connection_->socket;
  asio::error_code error;
  socket.shutdown(asio::ip::tcp::socket::shutdown_send, error);
  const auto deadline = std::chrono::steady_clock::now() + CloseWait;
  std::array<char, 4096> buffer;
  // The debugger's close arrives as an end-of-file error and ends the loop. A socket that is
  // already closed fails the shutdown above, so a second Disconnect, as after a failed Send, does
  // not wait. The poll keeps the blocking read from outlasting the deadline.
  while (!error) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{socket.native_handle(), POLLIN, 0};
    if (left.count() <= 0 || poll(&readable, 1, int(left.count())) <= 0) break;
    socket.read_some(asio::buffer(buffer), error);
  }
  socket.close(error);
  connected_ = false;
  owesStop_ = false;
  pending_.clear();
}

void Server::Poll() {
  Connection &c = *connection_;
  asio::error_code error;
  // Asking first keeps read_some from blocking the guest. A connection the debugger has closed in
  // order also shows 0 bytes here, so it passes for a silent one.
  const size_t available = c.socket.available(error);
  if (error || available == 0 || pending_.size() >= MaxPending) return;
  std::array<char, 4096> buffer;
  const size_t count = c.socket.read_some(asio::buffer(buffer), error);
  if (error) return;  // a debugger that went away is found at the next stop
  std::vector<Received> received;
  reader_.Feed(std::string_view(buffer.data(), count), received);
  for (Received &item : received) {
    if (item.kind == Received::Kind::Interrupt) {
      interrupted_ = true;
    } else {
      pending_.push_back(std::move(item));
    }
  }
}

bool Server::StopsAt(uint32_t eip) {
  if (!connected_) return false;
  // Counting down from 0x10000, the 65536th call polls and starts the count again. An interrupt
  // found then stops the guest in this same call.
  if (--untilPoll_ == 0) {
    untilPoll_ = PollInstructions;
    Poll();
  }
  return interrupted_ || target_.StopsAt(eip);
}

Server::Served Server::Serve(emu::HeldMachine &machine) {
  Connection &c = *connection_;
  std::array<char, 4096> buffer;
  for (;;) {
    while (!pending_.empty()) {
      const Received item = std::move(pending_.front());
      pending_.pop_front();
      std::string out;
      Target::Next next = Target::Next::Serve;
      switch (item.kind) {
        case Received::Kind::Packet: {
          // Decided before Handle runs, so a packet that changes the acknowledgement mode is
          // itself answered under the mode in which it arrived.
          if (target_.Acknowledges()) out += '+';
          const Target::Answer answer = target_.Handle(item.data, machine);
          if (answer.reply) out += Frame(*answer.reply);
          next = answer.next;
          break;
        }
        case Received::Kind::BadChecksum:
          out = target_.Acknowledges() ? std::string("-") : Frame("E01");
          break;
        case Received::Kind::TooLong:
          // Acknowledged with '+' because '-' would ask for the same oversized packet again.
          out = (target_.Acknowledges() ? "+" : "") + Frame("E01");
          break;
        case Received::Kind::Interrupt:  // already stopped
        case Received::Kind::Ack:
        case Received::Kind::Nak:  // TCP does not garble: nothing is sent again
          break;
      }
      if (!out.empty() && !Send(out)) return Served::Closed;
      // Acted on only after the reply is sent. Returning leaves any later packets in pending_, to
      // be answered at the next stop before the socket is read.
      switch (next) {
        case Target::Next::Serve: break;
        case Target::Next::Resume: return Served::Resume;
        case Target::Next::Detach: return Served::Detach;
        case Target::Next::Kill: return Served::Kill;
      }
    }
    asio::error_code error;
    const size_t count = c.socket.read_some(asio::buffer(buffer), error);
    if (error) return Served::Closed;
    std::vector<Received> received;
    reader_.Feed(std::string_view(buffer.data(), count), received);
    for (Received &item : received) pending_.push_back(std::move(item));
  }
}

void Server::ReplyToResume() {
  if (!owesStop_) return;
  // Cleared before sending, so one resume gets one stop reply. At the first stop nothing has been
  // resumed, so none is sent and the debugger has to ask.
  owesStop_ = false;
  Send(Frame(target_.StopReply()));
}

emu::Debugger::Resume Server::Stopped(emu::HeldMachine &machine, uint32_t eip) {
  if (interrupted_) {
    interrupted_ = false;
    target_.StoppedBy({StopReason::Kind::Signal, Signal::Int});
  } else {
    target_.StoppedAt(eip);
  }
  ReplyToResume();
  // Sending the reply may have failed and closed the connection, and Serve would then have no
  // debugger to answer.
  if (!connected_) return Resume::Run;
  switch (Serve(machine)) {
    case Served::Resume: owesStop_ = true; return Resume::Run;
    case Served::Kill: Disconnect(); return Resume::Kill;
    case Served::Detach:
    case Served::Closed: break;
  }
  Disconnect();
  return Resume::Run;
}

void Server::Faulted(emu::HeldMachine &machine, const emu::Fault &fault) {
  if (!connected_) return;
  const Signal signal = SignalOf(fault.kind);
  target_.StoppedBy({StopReason::Kind::Signal, signal});
  ReplyToResume();
  if (!connected_) return;
  // The machine cannot go on from a fault: resuming ends the run, as the
  // signal ends a process.
  if (Serve(machine) == Served::Resume) {
    // A debugger that resumes from a fault thus gets two replies: the stop with the signal, then
    // the termination by the same signal.
    target_.StoppedBy({StopReason::Kind::Terminated, signal});
    owesStop_ = true;
    ReplyToResume();
  }
  Disconnect();
}

void Server::Finished(const std::optional<emu::Fault> &fault) {
  // After Faulted the connection is already closed, so the same fault is not reported again here.
  if (!connected_) return;
  if (fault) {
    target_.StoppedBy({StopReason::Kind::Terminated, SignalOf(fault->kind)});
  } else {
    target_.StoppedBy({StopReason::Kind::Exited});
  }
  ReplyToResume();
  Disconnect();
}

}  // namespace gdb
