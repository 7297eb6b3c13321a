// Builds status-code data the way the module lays it out, from the record
// layouts alone: the 20-byte EFI_STATUS_CODE_DATA header, the assertion
// record and the debug record with its packed argument list.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "Decoder/StatusCodeDecoder.h"

namespace decoder_test {

using Bytes = std::vector<uint8_t>;

inline void Put32(Bytes &bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    bytes[offset + i] = uint8_t(value >> (8 * i));
  }
}

inline void Append(Bytes &bytes, std::string_view text) { bytes.insert(bytes.end(), text.begin(), text.end()); }

// HeaderSize 20, Size (the extended data's length unless given), Type.
inline Bytes WithDataHeader(const decoder::Guid &type, const Bytes &extended,
                            std::optional<uint16_t> size = std::nullopt) {
  Bytes data(20 + extended.size());
  uint16_t dataSize = size.value_or(uint16_t(extended.size()));
  data[0] = 20;
  data[2] = uint8_t(dataSize);
  data[3] = uint8_t(dataSize >> 8);
  std::copy(type.begin(), type.end(), data.begin() + 4);
  std::copy(extended.begin(), extended.end(), data.begin() + 20);
  return data;
}

// The assertion record's extended data: 20 zero bytes, LineNumber, two
// unwritten UINT32 fields, the file name and the expression with their NULs.
inline Bytes AssertionRecord(std::string_view file, uint32_t line, std::string_view expression) {
  Bytes record(32, 0);
  Put32(record, 20, line);
  Append(record, file);
  record.push_back(0);
  Append(record, expression);
  record.push_back(0);
  return record;
}

inline decoder::StatusCode Code(uint32_t type, uint32_t value, const Bytes &data = {}, uint32_t instance = 0) {
  decoder::StatusCode code;
  code.type = type;
  code.value = value;
  code.instance = instance;
  code.data = data;
  return code;
}

inline decoder::StatusCode AssertionCode(const Bytes &data) { return Code(0x90000002, 0x03050007, data); }

// Argument values packed back to back, 8-byte values low half first.
class Arguments {
 public:
  Arguments &U32(uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(uint8_t(value >> (8 * i)));
    return *this;
  }
  Arguments &U64(uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes_.push_back(uint8_t(value >> (8 * i)));
    return *this;
  }
  const Bytes &bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// The debug record's extended data: ErrorLevel, the 96-byte argument list
// (zero after the packed values), the format and its NUL, then the 4 zero
// bytes the sender's Size counts beyond the NUL.
inline Bytes DebugRecord(uint32_t level, std::string_view format, const Arguments &arguments = {}) {
  Bytes record(4 + 96, 0);
  Put32(record, 0, level);
  std::copy(arguments.bytes().begin(), arguments.bytes().end(), record.begin() + 4);
  Append(record, format);
  record.insert(record.end(), 5, 0);
  return record;
}

inline decoder::StatusCode DebugCode(const Bytes &data) { return Code(3, 0x03050000, data); }

inline decoder::StatusCode DebugMessage(uint32_t level, std::string_view format, const Arguments &arguments = {}) {
  return DebugCode(WithDataHeader(decoder::DebugDataTypeGuid, DebugRecord(level, format, arguments)));
}

}  // namespace decoder_test
