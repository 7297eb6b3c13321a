// Shared fixture of the module tests: the module's own sources on the
// simulated Foundation, and readers of the records written here from the
// record layouts, independently of the code under test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "HostEngine/HostEngine.h"
#include "SimPlatform/LibraryCall.h"

namespace moduletest {

using Bytes = std::vector<uint8_t>;

inline uint32_t Le32(const Bytes &bytes, size_t at) {
  return uint32_t(bytes.at(at)) | uint32_t(bytes.at(at + 1)) << 8 | uint32_t(bytes.at(at + 2)) << 16 |
         uint32_t(bytes.at(at + 3)) << 24;
}
inline uint16_t Le16(const Bytes &bytes, size_t at) { return uint16_t(bytes.at(at) | bytes.at(at + 1) << 8); }
inline void Put32(Bytes &bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(at + i) = uint8_t(value >> (8 * i));
}

inline const sim::Guid SpecificDataGuid =
    sim::MakeGuid(0x335984bd, 0xe805, 0x409a, {0xb8, 0xf8, 0xd2, 0x7e, 0xce, 0x5f, 0xf7, 0xa6});
inline const sim::Guid DebugDataGuid =
    sim::MakeGuid(0x9a4e9246, 0xd553, 0x11d5, {0x87, 0xe2, 0x00, 0x06, 0x29, 0x45, 0xc3, 0xb9});
inline const sim::Guid ModuleGuid =
    sim::MakeGuid(0xeb00db50, 0xc654, 0x460f, {0x8d, 0x7a, 0x0e, 0x44, 0x4f, 0xd3, 0x2b, 0x45});

inline sim::Guid GuidAt(const Bytes &bytes, size_t at) {
  sim::Guid guid{};
  std::memcpy(guid.data(), &bytes.at(at), 16);
  return guid;
}

// An assertion as a listener reads it from the status-code data: the
// 20-byte data header, then the record (line at 40, file name at 52).
struct Assertion {
  std::string file;
  uint32_t line = 0;
  std::string expression;
  bool operator==(const Assertion &) const = default;
};

inline std::string CStringAt(const Bytes &bytes, size_t at) {
  std::string text;
  while (at < bytes.size() && bytes[at] != 0) text.push_back(char(bytes[at++]));
  return text;
}

inline bool IsAssertion(const sim::StatusCodeRecord &code) {
  return code.type == 0x90000002 && code.value == 0x03050007 && code.data.size() >= 54 &&
         GuidAt(code.data, 4) == SpecificDataGuid;
}

inline Assertion AssertionOf(const sim::StatusCodeRecord &code) {
  Assertion assertion;
  assertion.line = Le32(code.data, 40);
  assertion.file = CStringAt(code.data, 52);
  assertion.expression = CStringAt(code.data, 52 + assertion.file.size() + 1);
  return assertion;
}

inline std::ostream &operator<<(std::ostream &out, const Assertion &a) {
  return out << a.file << "(" << a.line << "): " << a.expression;
}

class ModuleTest : public ::testing::Test {
 protected:
  sim::Foundation &Platform() { return engine_.Platform(); }
  std::optional<uint32_t> Boot(const sim::BootOptions &options = {}) { return sim::Boot(engine_, options); }

  // A clean platform with the variable PPI installed, for calling library
  // routines directly.
  void BootWithEfiDebug(std::optional<Bytes> efiDebug, sim::PpiTiming ppi = sim::PpiTiming::Before) {
    sim::BootOptions options;
    options.efiDebug = {efiDebug};
    options.ppi = ppi;
    Boot(options);
  }

  // The GUID-extension HOBs, whole, in list order.
  std::vector<Bytes> GuidHobs() { return Platform().HobsOfType(0x0004); }  // EFI_HOB_TYPE_GUID_EXTENSION

  const std::vector<sim::StatusCodeRecord> &Codes() { return Platform().StatusCodes(); }

  std::vector<Assertion> Assertions() {
    std::vector<Assertion> assertions;
    for (const auto &code : Codes()) {
      if (IsAssertion(code)) assertions.push_back(AssertionOf(code));
    }
    return assertions;
  }

  sim::HostEngine engine_;
};

// The 32-byte DebugLevelHob, built from its layout.
inline Bytes DebugLevelHob(const Bytes &data8) {
  Bytes hob(32, 0);
  hob[0] = 0x04;
  hob[2] = 32;
  std::memcpy(&hob[8], sim::DebugLevelVariableGuid.data(), 16);
  std::memcpy(&hob[24], data8.data(), 8);
  return hob;
}

}  // namespace moduletest
