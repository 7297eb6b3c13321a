// The framing of GDB's remote serial protocol: packets "$data#cc" (cc the
// modulo-256 sum of data, two hex digits), the acknowledgements '+' and '-',
// the interrupt byte 0x03, and the escaped binary encoding used inside
// packets (hex is support's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gdb {

// The longest packet data read; longer ones are refused whole. Advertised
// to the debugger as PacketSize.
inline constexpr size_t MaxPacketBytes = 0x4000;

struct Received {
  enum class Kind {
    Packet,       // data holds what lay between '$' and '#', still escaped
    BadChecksum,  // the debugger should send it again
    TooLong,      // past MaxPacketBytes: its data is dropped
    Interrupt,    // 0x03 between packets
    Ack,
    Nak,
  } kind;
  std::string data;
};

// Splits the debugger's byte stream into what it carries, however the bytes
// arrive; bytes between packets other than '+', '-' and 0x03 are ignored.
class PacketReader {
 public:
  void Feed(std::string_view bytes, std::vector<Received> &out);

 private:
  enum class State { Between, Data, Checksum } state_ = State::Between;
  std::string data_;
  uint8_t sum_ = 0;
  bool tooLong_ = false;
  std::string checksum_;
};

// "$data#cc", with '$', '#', '}' and '*' in data escaped.
std::string Frame(std::string_view data);

// The bytes of binary data escaped as '}' and the byte XOR 0x20; empty
// when data ends inside an escape.
std::optional<std::vector<uint8_t>> Unescape(std::string_view data);

}  // namespace gdb
