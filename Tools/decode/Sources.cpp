/*
 * Feeds the bytes of a capture source to a Consume callback, piece by piece, until the source ends
 * or the callback returns false. Files and standard input go through a blocking read loop; serial
 * lines and TCP connections are first opened and configured, then share one asynchronous loop that
 * also watches for stop signals. A source that ends, a consumer that stops and a stop signal are
 * all success, so a caller sees a failure just for bad arguments or errors in opening, connecting
 * or reading. Bytes handed over before a failure are not taken back.
 */
#include "Tools/decode/Sources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio.hpp>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>

#include "Support/File.h"
#include "Support/Text.h"

namespace decode {
namespace {

using support::Done;
using support::Fail;

// Reads stream until it ends, the consumer stops, or a stop signal comes.
// A serial line that hangs up (EIO) and a peer that closes (EOF) end the
// stream; any other error fails it.
template <typename Stream>
Done Pump(asio::io_context &io, Stream &stream, const std::string &name, const Consume &consume) {
  // While this wait is pending io.run() cannot return, so each way the reading ends has to cancel
  // it.
  asio::signal_set signals(io, SIGINT, SIGTERM);
  std::array<char, 4096> buffer;
  std::optional<std::string> failure;
  // One read is outstanding at a time, which lets every round reuse buffer; the view given to
  // consume holds good for that call alone. The handler runs from io.run(), not inside the call
  // that starts the read, so the chain does not deepen the stack.
  std::function<void()> next = [&] {
    stream.async_read_some(asio::buffer(buffer), [&](const asio::error_code &error, size_t count) {
      // Bytes are delivered before error is looked at, so data that arrives together with an error
      // is kept.
      if (count != 0 && !consume(std::string_view(buffer.data(), count))) {
        signals.cancel();
        return;
      }
      if (!error) return next();
      const bool ended = error == asio::error::eof || error.value() == EIO || error == asio::error::operation_aborted;
      if (!ended) failure = "cannot read " + name + ": " + error.message();
      signals.cancel();
    });
  };
  signals.async_wait([&](const asio::error_code &error, int) {
    // Closing the stream makes the pending read complete with operation_aborted, which the read
    // handler counts as a normal end. When the wait was cancelled instead, error is set and the
    // stream is left alone.
    if (!error) stream.close();
  });
  next();
  io.run();
  if (failure) return Fail(*failure);
  return support::Ok();
}

// A file, or standard input, read in pieces as they come, so that the
// decoder holds no more of it than it needs; a regular file no further than
// the size a capture file may have.
Done ReadDescriptor(int descriptor, const std::string &name, const Consume &consume) {
  struct stat status {};
  // If fstat fails, the descriptor counts as not regular and no size limit applies.
  const bool regular = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
  uint64_t total = 0;
  std::array<char, 65536> buffer;
  for (;;) {
    const ssize_t count = ::read(descriptor, buffer.data(), buffer.size());
    if (count == 0) return support::Ok();
    if (count < 0) {
      if (errno == EINTR) continue;
      return Fail("cannot read " + name + ": " + std::strerror(errno));
    }
    total += uint64_t(count);
    // Counted while reading, since a file can grow after its size was checked. Exactly 67108864
    // bytes pass; the piece that crosses the limit is not consumed.
    if (regular && total > MaxCaptureFileBytes) {
      return Fail(name + " is more than the " + std::to_string(MaxCaptureFileBytes) + " bytes a capture file holds");
    }
    if (!consume(std::string_view(buffer.data(), size_t(count)))) return support::Ok();
  }
}

}  // namespace

Done CheckFileSource(const std::string &path) {
  if (path == "-") return support::Ok();
  if (auto checked = support::CheckReadableFile(path, MaxCaptureFileBytes); !checked) {
    return Fail("capture: " + checked.error());
  }
  return support::Ok();
}

Done ReadFileSource(const std::string &path, const Consume &consume) {
  if (path == "-") return ReadDescriptor(STDIN_FILENO, "standard input", consume);
  // Checked again here, whether or not the caller did so earlier, because the path may have
  // changed in between.
  SUPPORT_TRY(CheckFileSource(path));
  // Not waiting for a writer, should the path have become a pipe since the check.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  const std::string name = support::Quote(path, 120);
  if (descriptor < 0) return Fail("capture: cannot open " + name + ": " + std::strerror(errno));
  const Done read = ReadDescriptor(descriptor, "capture " + name, consume);
  ::close(descriptor);
  return read;
}

// The rates a Linux serial line takes (termios' B50 to B4000000).
constexpr unsigned SerialRates[] = {50,     75,     110,    134,     150,     200,     300,     600,
                                    1200,   1800,   2400,   4800,    9600,    19200,   38400,   57600,
                                    115200, 230400, 460800, 500000,  576000,  921600,  1000000, 1152000,
                                    1500000, 2000000, 2500000, 3000000, 3500000, 4000000};

Done ReadSerialSource(const std::string &device, unsigned baud, const Consume &consume) {
  // Just the listed rates pass, and before the device is touched: 9600 is accepted, 9601 refused.
  if (std::find(std::begin(SerialRates), std::end(SerialRates), baud) == std::end(SerialRates)) {
    return Fail("--baud " + std::to_string(baud) +
                ": not a rate a serial line takes (50 to 4000000 in the standard steps, e.g. 9600, 115200)");
  }
  asio::io_context io;
  asio::serial_port port(io);
  asio::error_code error;
  const std::string name = support::Quote(device, 120);
  // Opening puts the line in raw mode: no echo, no line editing, no
  // translation of line ends, 8 bits.
  if (port.open(device, error)) return Fail("cannot open serial device " + name + ": " + error.message());
  using Port = asio::serial_port;
  // The first setting that fails ends the chain and leaves its reason in error.
  if (port.set_option(Port::baud_rate(baud), error) || port.set_option(Port::character_size(8), error) ||
      port.set_option(Port::parity(Port::parity::none), error) ||
      port.set_option(Port::stop_bits(Port::stop_bits::one), error) ||
      port.set_option(Port::flow_control(Port::flow_control::none), error)) {
    return Fail("cannot set up serial device " + name + ": " + error.message());
  }
  return Pump(io, port, name, consume);
}

Done ReadTcpSource(const std::string &hostPort, const Consume &consume) {
  // The last colon splits the text, so an IPv6 host may hold colons: "[::1]:4444" gives host
  // "[::1]", stripped to "::1" below, and port "4444".
  const size_t colon = hostPort.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == hostPort.size()) {
    return Fail("--tcp " + support::Quote(hostPort) + ": expected HOST:PORT");
  }
  std::string host = hostPort.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string port = hostPort.substr(colon + 1);
  const std::string name = support::Quote(hostPort);
  // The length and digit tests come first so that std::stoul cannot throw: at most 99999 reaches
  // the range test, which then refuses 70000.
  if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      std::stoul(port) == 0 || std::stoul(port) > 65535) {
    return Fail("--tcp " + name + ": the port must be a number from 1 to 65535");
  }

  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  asio::error_code error;
  const auto endpoints = resolver.resolve(host, port, error);
  if (error) return Fail("cannot resolve " + name + ": " + error.message());
  asio::ip::tcp::socket socket(io);
  // Connecting races this timer. The time covers the attempts on all endpoints together, but not
  // the name lookup before it.
  asio::steady_timer timer(io, std::chrono::seconds(ConnectSeconds));
  std::optional<asio::error_code> connected;
  asio::async_connect(socket, endpoints, [&](const asio::error_code &result, const auto &) {
    connected = result;
    timer.cancel();
  });
  timer.async_wait([&](const asio::error_code &result) {
    // Closing the socket aborts the connection attempt, whose handler then records
    // operation_aborted; that code is reported below as no answer in time.
    if (!result) socket.close();
  });
  io.run();
  if (!connected || *connected) {
    const std::string why = connected && *connected != asio::error::operation_aborted
                                ? connected->message()
                                : "no answer within " + std::to_string(ConnectSeconds) + " s";
    return Fail("cannot connect to " + name + ": " + why);
  }
  // The first run() ended for lack of work and left io stopped; without restart() the run() in
  // Pump would return at once.
  io.restart();
  return Pump(io, socket, name, consume);
}

}  // namespace decode
