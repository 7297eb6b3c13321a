#include "Fuzz/Common/ReferenceModel.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace fuzzing {
namespace {

using sim::Service;

// GUIDs, status-code numbers and statuses, from the PI and UEFI lists and
// the module's own GUIDs (its variable and HOB, its file).
const sim::Guid DebugLevelVariableGuid =
    sim::MakeGuid(0x59d1c24f, 0x50f1, 0x401a, {0xb1, 0x01, 0xf3, 0x3e, 0x0d, 0xae, 0xd4, 0x43});
const sim::Guid SpecificDataGuid =
    sim::MakeGuid(0x335984bd, 0xe805, 0x409a, {0xb8, 0xf8, 0xd2, 0x7e, 0xce, 0x5f, 0xf7, 0xa6});
const sim::Guid DebugDataGuid =
    sim::MakeGuid(0x9a4e9246, 0xd553, 0x11d5, {0x87, 0xe2, 0x00, 0x06, 0x29, 0x45, 0xc3, 0xb9});
const sim::Guid ModuleFileGuid =
    sim::MakeGuid(0xeb00db50, 0xc654, 0x460f, {0x8d, 0x7a, 0x0e, 0x44, 0x4f, 0xd3, 0x2b, 0x45});

constexpr uint32_t ErrorCodeUnrecovered = 0x90000002;   // EFI_ERROR_CODE | EFI_ERROR_UNRECOVERED
constexpr uint32_t IllegalSoftwareState = 0x03050007;   // EFI_SOFTWARE_DXE_BS_DRIVER | EFI_SW_EC_ILLEGAL_SOFTWARE_STATE
constexpr uint32_t DebugCode = 3;                       // EFI_DEBUG_CODE
constexpr uint32_t DebugUnspecified = 0x03050000;       // EFI_SOFTWARE_DXE_BS_DRIVER | EFI_DC_UNSPECIFIED

constexpr uint32_t Success = 0;
constexpr uint32_t BufferTooSmall = 0x80000005;
constexpr uint32_t NotReady = 0x80000006;
constexpr uint32_t NotFound = 0x8000000E;
constexpr bool IsError(uint32_t status) { return (status & 0x80000000u) != 0; }

constexpr uint32_t DefaultMask = 0xC000004F;
constexpr size_t AssertBufferSize = 200;
constexpr size_t AssertHeaderSize = 32;
constexpr size_t DebugRecordLimit = 208;  // largest TotalSize
constexpr size_t DebugFixedSize = 105;    // TotalSize less the format's length
constexpr size_t ArgumentListSize = 96;
constexpr size_t HobSize = 32;

struct Site {
  std::string_view file;
  uint32_t line;
  std::string_view description;
};
constexpr Site FormatNotNull{"Library/PeiDxeDebugLibReportStatusCode/DebugLib", 67, "Format != ((void *) 0)"};
constexpr Site ArgumentsFit{"Library/PeiDxeDebugLibReportStatusCode/DebugLib", 204,
                            "(CHAR8 *)BaseListMarker <= FormatString"};
constexpr Site StringTooLong{"MdePkg/Override/Library/BaseLib/String", 1225, "((BOOLEAN)(0==1))"};
constexpr Site HobCreated{"MdePkg/Library/PeiHobLib/HobLib", 250, "Hob != ((void *) 0)"};

void Put16(Bytes &bytes, size_t at, uint32_t value) {
  bytes[at] = uint8_t(value);
  bytes[at + 1] = uint8_t(value >> 8);
}
void Put32(Bytes &bytes, size_t at, uint32_t value) {
  Put16(bytes, at, value);
  Put16(bytes, at + 2, value >> 16);
}
uint32_t Le32(const Bytes &bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// The string as the module sees it: up to its first NUL.
std::string_view CString(const std::string &text) { return std::string_view(text.c_str()); }

class Model {
 public:
  explicit Model(const Scenario &scenario, std::span<const uint32_t> printWords)
      : scenario_(scenario), printWords_(printWords), variables_(scenario.efiDebug) {
    // The Foundation's HOB memory holds the PHIT (56 bytes) and the
    // end-of-list HOB (8) besides the HOBs it creates.
    const uint32_t memory = scenario.hobMemorySize & ~7u;
    hobRoom_ = memory >= 64 ? (memory - 64) / HobSize : 0;
    for (auto [service, status] : scenario.inject) injected_[size_t(service)] = status;
  }

  Outcome Run() {
    for (unsigned instance : scenario_.installedBeforeDispatch) database_.push_back(instance);
    Dispatch();
    for (const PlatformStep &step : scenario_.afterDispatch) Perform(step);
    if (scenario_.print) Print(*scenario_.print);
    if (scenario_.assertion) Assert(*scenario_.assertion);
    return std::move(outcome_);
  }

 private:
  // A service answers with an injected error without doing anything; with
  // an injected warning it does its work and answers the warning, unless
  // the work itself failed.
  std::optional<uint32_t> InjectedError(Service service) const {
    const auto &injected = injected_[size_t(service)];
    return injected && IsError(*injected) ? injected : std::nullopt;
  }
  uint32_t Answer(Service service, uint32_t performed) const {
    return IsError(performed) ? performed : injected_[size_t(service)].value_or(performed);
  }

  // GetVariable of EFIDebug into an 8-byte buffer cleared beforehand.
  std::pair<uint32_t, Bytes> ReadEfiDebug(unsigned instance) const {
    if (auto error = InjectedError(Service::GetVariable)) return {*error, {}};
    const std::optional<Bytes> &variable = variables_[instance];
    if (!variable) return {NotFound, {}};
    if (variable->size() > 8) return {BufferTooSmall, {}};
    Bytes data = *variable;
    data.resize(8, 0);
    return {Answer(Service::GetVariable, Success), data};
  }

  void Dispatch() {
    if (auto error = InjectedError(Service::NotifyPpi)) {
      outcome_.entry = *error;
      return;
    }
    registered_ = true;
    outcome_.entry = Answer(Service::NotifyPpi, Success);
    for (size_t installed = 0; installed < database_.size(); ++installed) Notify();
  }

  void Perform(const PlatformStep &step) {
    switch (step.kind) {
      case PlatformStep::Kind::Install:
        database_.push_back(step.instance);
        if (registered_) Notify();
        break;
      case PlatformStep::Kind::Reinstall:
        if (registered_ && std::find(database_.begin(), database_.end(), step.instance) != database_.end()) Notify();
        break;
      case PlatformStep::Kind::SetVariable: variables_[step.instance] = step.bytes; break;
      case PlatformStep::Kind::DeleteVariable: variables_[step.instance].reset(); break;
    }
  }

  // The notification callback: reads through instance 0 of the variable
  // PPI, the first one installed, whatever PPI fired it.
  void Notify() {
    if (!scenario_.servicesPointer) {
      outcome_.notifications.push_back(NotReady);
      return;
    }
    if (auto error = InjectedError(Service::LocatePpi)) {
      outcome_.notifications.push_back(*error);
      return;
    }
    const auto [status, data] = ReadEfiDebug(database_.front());
    if (!IsError(status)) {
      if (InjectedError(Service::CreateHob) || hobRoom_ == 0) {
        DebugAssert(HobCreated.file, HobCreated.line, HobCreated.description);
      } else {
        --hobRoom_;
        Bytes hob(HobSize, 0);
        Put16(hob, 0, 4);  // EFI_HOB_TYPE_GUID_EXTENSION
        Put16(hob, 2, HobSize);
        std::copy(DebugLevelVariableGuid.begin(), DebugLevelVariableGuid.end(), hob.begin() + 8);
        std::copy(data.begin(), data.end(), hob.begin() + 24);
        outcome_.hobs.push_back(std::move(hob));
      }
    }
    outcome_.notifications.push_back(status);
  }

  // ReportStatusCodeEx: the data header in front of the extended data, the
  // module's file GUID as the caller.
  void Report(uint32_t type, uint32_t value, const sim::Guid &dataType, const Bytes &extended) {
    if (!scenario_.servicesPointer || InjectedError(Service::ReportStatusCode)) return;
    StatusCode code{type, value, 0, ModuleFileGuid, Bytes(20, 0)};
    Put16(code.data, 0, 20);
    Put16(code.data, 2, uint32_t(extended.size()));
    std::copy(dataType.begin(), dataType.end(), code.data.begin() + 4);
    code.data.insert(code.data.end(), extended.begin(), extended.end());
    outcome_.codes.push_back(std::move(code));
  }

  // AsciiStrLen: one report for each character past the limit.
  void MeasureString(std::string_view text) {
    for (size_t over = text.size(); over > StringLengthLimit; --over) {
      DebugAssert(StringTooLong.file, StringTooLong.line, StringTooLong.description);
    }
  }

  void DebugAssert(std::string_view file, uint32_t line, std::string_view description) {
    MeasureString(file);
    MeasureString(description);
    size_t fileSize = file.size() + 1;
    size_t descriptionSize = description.size() + 1;
    if (AssertHeaderSize + fileSize + descriptionSize > AssertBufferSize) {
      if (AssertHeaderSize + fileSize < AssertBufferSize) {
        descriptionSize = AssertBufferSize - AssertHeaderSize - fileSize;
      } else {
        fileSize = 167;
        descriptionSize = 1;
      }
    }
    Bytes record(AssertHeaderSize + fileSize + descriptionSize, 0);
    Put32(record, 20, line);
    std::copy_n(file.begin(), fileSize - 1, record.begin() + AssertHeaderSize);
    std::copy_n(description.begin(), descriptionSize - 1, record.begin() + AssertHeaderSize + fileSize);
    Report(ErrorCodeUnrecovered, IllegalSoftwareState, SpecificDataGuid, record);
  }

  void Assert(const AssertCall &call) {
    if (!call.fileName) {
      outcome_.halted = true;  // the name's first byte is read at address 0
      return;
    }
    if (!call.description) {
      MeasureString(CString(*call.fileName));
      outcome_.halted = true;
      return;
    }
    DebugAssert(CString(*call.fileName), call.line, CString(*call.description));
  }

  uint32_t DebugLevelMask() const {
    if (!scenario_.servicesPointer || database_.empty()) return DefaultMask;
    // Only an exact EFI_SUCCESS from LocatePpi counts here.
    if (InjectedError(Service::LocatePpi) || Answer(Service::LocatePpi, Success) != Success) return DefaultMask;
    const auto [status, data] = ReadEfiDebug(database_.front());
    return IsError(status) ? DefaultMask : Le32(data);
  }

  void Print(const PrintCall &call) {
    if (!call.format) {
      DebugAssert(FormatNotNull.file, FormatNotNull.line, FormatNotNull.description);
      return;
    }
    if ((call.level & DebugLevelMask()) == 0) return;
    const std::string_view format = CString(*call.format);
    MeasureString(format);
    const size_t totalSize = format.size() + DebugFixedSize;
    if (totalSize > DebugRecordLimit) return;

    // The record handed on: level, the argument list, the format and its NUL,
    // then the 4 bytes TotalSize counts past it.
    Bytes record(totalSize, 0);
    Put32(record, 0, call.level);
    std::copy(format.begin(), format.end(), record.begin() + 4 + ArgumentListSize);
    if (!PackArguments(format, record)) {
      DebugAssert(ArgumentsFit.file, ArgumentsFit.line, ArgumentsFit.description);
      return;
    }
    Report(DebugCode, DebugUnspecified, DebugDataGuid, record);
  }

  // Walks the format as a listener does and copies the words each element
  // takes, packed; false when they would pass the 96-byte list.
  bool PackArguments(std::string_view format, Bytes &record) const {
    size_t packed = 0, word = 0;
    auto take = [&](size_t bytes) {
      if (packed + bytes > ArgumentListSize) return false;
      for (size_t i = 0; i < bytes; i += 4, ++word) Put32(record, 4 + packed + i, printWords_[word]);
      packed += bytes;
      return true;
    };
    for (size_t at = 0; at < format.size(); ++at) {
      if (format[at] != '%') continue;
      bool isLong = false;
      for (++at; at < format.size(); ++at) {
        const char c = format[at];
        if (c == 'l' || c == 'L') {
          isLong = true;
        } else if (c == '*') {
          if (!take(4)) return false;
        } else if (!(c == ' ' || c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9'))) {
          break;
        }
      }
      if (at == format.size()) break;
      switch (format[at]) {
        case 'd': case 'x': case 'X': case 'p':
          if (!take(isLong ? 8 : 4)) return false;
          break;
        case 's': case 'S': case 'a': case 'g': case 't': case 'c': case 'r':
          if (!take(4)) return false;
          break;
        default: break;
      }
    }
    return true;
  }

  const Scenario &scenario_;
  std::span<const uint32_t> printWords_;
  std::vector<std::optional<Bytes>> variables_;
  std::array<std::optional<uint32_t>, sim::ServiceCount> injected_{};
  std::vector<unsigned> database_;  // instances in the order they were installed
  bool registered_ = false;
  uint32_t hobRoom_ = 0;
  Outcome outcome_;
};

}  // namespace

Outcome Predict(const Scenario &scenario, std::span<const uint32_t> printWords) {
  return Model(scenario, printWords).Run();
}

}  // namespace fuzzing
