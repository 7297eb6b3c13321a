/*
 * Recognizes packets one byte at a time, keeping its state between calls so that a packet may be
 * split over several reads, and builds outgoing packets. Checksums cover the data as sent, escapes
 * included, so the reader hands packet data on still escaped and Unescape is applied afterwards,
 * where a packet carries binary.
 */
#include "GdbStub/Packets.h"

#include "Support/HexText.h"

namespace gdb {

void PacketReader::Feed(std::string_view bytes, std::vector<Received> &out) {
  for (const char c : bytes) {
    switch (state_) {
      case State::Between:
        if (c == '$') {
          state_ = State::Data;
          data_.clear();
          sum_ = 0;
          tooLong_ = false;
        } else if (c == '+') {
          out.push_back({Received::Kind::Ack, {}});
        } else if (c == '-') {
          out.push_back({Received::Kind::Nak, {}});
        } else if (c == '\x03') {
          out.push_back({Received::Kind::Interrupt, {}});
        }
        break;
      case State::Data:
        if (c == '#') {
          state_ = State::Checksum;
          checksum_.clear();
          break;
        }
        sum_ = uint8_t(sum_ + uint8_t(c));
        if (data_.size() < MaxPacketBytes) {
          data_ += c;
        } else {
          tooLong_ = true;
        }
        break;
      case State::Checksum:
        checksum_ += c;
        if (checksum_.size() < 2) break;
        state_ = State::Between;
        // Length is judged before the sum, so an oversized packet gives TooLong even if its
        // checksum is also wrong. Its end is still found, which keeps the stream in step.
        if (tooLong_) {
          out.push_back({Received::Kind::TooLong, {}});
        } else if (const auto sum = support::ParseHex32(checksum_); !sum || *sum != sum_) {
          out.push_back({Received::Kind::BadChecksum, {}});
        } else {
          out.push_back({Received::Kind::Packet, std::move(data_)});
        }
        // The move leaves the string's content unspecified, and a refused packet leaves its bytes
        // behind.
        data_.clear();
        break;
    }
  }
}

std::string Frame(std::string_view data) {
  std::string framed = "$";
  uint8_t sum = 0;
  const auto put = [&](char c) {
    framed += c;
    sum = uint8_t(sum + uint8_t(c));
  };
  for (const char c : data) {
    if (c == '$' || c == '#' || c == '}' || c == '*') {
      put('}');
      // '}' (0x7D) goes out as '}' and ']' (0x5D), and both bytes enter the sum.
      put(char(c ^ 0x20));
    } else {
      put(c);
    }
  }
  framed += '#';
  framed += support::HexDigits[sum >> 4];
  framed += support::HexDigits[sum & 0xF];
  return framed;
}

std::optional<std::vector<uint8_t>> Unescape(std::string_view data) {
  std::vector<uint8_t> bytes;
  bytes.reserve(data.size());
  for (size_t at = 0; at < data.size(); ++at) {
    if (data[at] != '}') {
      bytes.push_back(uint8_t(data[at]));
    } else if (++at < data.size()) {
      bytes.push_back(uint8_t(data[at] ^ 0x20));
    } else {
      return std::nullopt;
    }
  }
  return bytes;
}

}  // namespace gdb
