// Where a capture comes from: a file, standard input, a serial device in raw
// mode, or a TCP stream (an emulator's serial port). Each hands its bytes on
// as they arrive; memory stays bounded however long a live source runs.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "Support/Expected.h"

namespace decode {

// Takes the next bytes; false to stop reading.
using Consume = std::function<bool(std::string_view)>;

// Largest capture file (and standard input, when it is a file) read.
inline constexpr uint64_t MaxCaptureFileBytes = 64 << 20;

// A regular file, or standard input for "-" (read as it arrives when it is
// a pipe or a terminal).
support::Done ReadFileSource(const std::string &path, const Consume &consume);
// Success when ReadFileSource can read path, checked before any is read so
// that a bad name among several stops the command before it prints a line.
support::Done CheckFileSource(const std::string &path);

// A serial device, 8N1, no flow control, raw, at baud, until it hangs up
// or the process is asked to stop (SIGINT, SIGTERM).
support::Done ReadSerialSource(const std::string &device, unsigned baud, const Consume &consume);

// HOST:PORT, connected within ConnectSeconds, until the peer closes the
// stream or the process is asked to stop.
inline constexpr int ConnectSeconds = 10;
support::Done ReadTcpSource(const std::string &hostPort, const Consume &consume);

}  // namespace decode
