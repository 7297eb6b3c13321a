// Builds status-code data the way the module lays it out, from the record
// layouts alone: the 20-byte EFI_STATUS_CODE_DATA header, the assertion
// record and the debug record with its packed argument list.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "Decoder/Decode.h"

namespace decoder_test {

using Bytes = std::vector<uint8_t>;

// The data types of the two records, as stored (first three fields
// little-endian): EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID
// 9a4e9246-d553-11d5-87e2-00062945c3b9 and EFI_STATUS_CODE_SPECIFIC_DATA_GUID
// 335984bd-e805-409a-b8f8-d27ece5ff7a6.
inline constexpr support::Guid DebugDataType = {0x46, 0x92, 0x4e, 0x9a, 0x53, 0xd5, 0xd5, 0x11,
                                                0x87, 0xe2, 0x00, 0x06, 0x29, 0x45, 0xc3, 0xb9};
inline constexpr support::Guid SpecificDataType = {0xbd, 0x84, 0x59, 0x33, 0x05, 0xe8, 0x9a, 0x40,
                                                   0xb8, 0xf8, 0xd2, 0x7e, 0xce, 0x5f, 0xf7, 0xa6};

inline void Put32(Bytes &bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    bytes[offset + i] = uint8_t(value >> (8 * i));
  }
}

inline void Append(Bytes &bytes, std::string_view text) { bytes.insert(bytes.end(), text.begin(), text.end()); }

// HeaderSize 20, Size (the extended data's length unless given), Type.
inline Bytes WithDataHeader(const support::Guid &type, const Bytes &extended,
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

inline support::StatusCodeRecord Code(uint32_t type, uint32_t value, const Bytes &data = {}, uint32_t instance = 0) {
  support::StatusCodeRecord code;
  code.type = type;
  code.value = value;
  code.instance = instance;
  code.data = data;
  return code;
}

inline support::StatusCodeRecord AssertionCode(const Bytes &data) { return Code(0x90000002, 0x03050007, data); }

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

inline support::StatusCodeRecord DebugCode(const Bytes &data) { return Code(3, 0x03050000, data); }

inline support::StatusCodeRecord DebugMessage(uint32_t level, std::string_view format, const Arguments &arguments = {}) {
  return DebugCode(WithDataHeader(DebugDataType, DebugRecord(level, format, arguments)));
}

}  // namespace decoder_test
