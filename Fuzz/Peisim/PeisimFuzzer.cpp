// Fuzzes peisim's side of its contract. The first byte, modulo 3, chooses:
//  - 0: the rest is an option value for each of peisim's value parsers,
//    which must agree with what their forms allow and refuse anything else
//    with one short line;
//  - 2: the rest is a platform file (its images, volume, devices, PPIs,
//    memory...), which is refused with one short line naming the file, or
//    read into a platform whose request on the boot options is made or
//    refused the same way;
//  - 1: the rest builds a report of arbitrary status codes (their text
//    rendered by the listener, as peisim does) and HOBs, which must render as
//    printable text and as JSON that reads back as a capture with the very
//    records; each record must also come back from its JSON line, and from
//    its console line where that form can carry it. A debug message's or an
//    assertion's text must be the one an independent model predicts.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "Decoder/Capture.h"
#include "Decoder/Decode.h"
#include "Fuzz/Common/ListenerModel.h"
#include "Support/EfiStatus.h"
#include "Support/HexText.h"
#include "Support/LittleEndian.h"
#include "Support/Text.h"
#include "Tools/peisim/Arguments.h"
#include "Tools/peisim/BootOptions.h"
#include "Tools/peisim/PlatformFile.h"
#include "Tools/peisim/Report.h"

namespace {

void Require(bool holds, const char *what) {
  if (!holds) {
    fprintf(stderr, "peisim oracle: %s\n", what);
    abort();
  }
}

// Every refusal is one line, and no longer for a longer input.
template <typename T>
void RequireOneShortLine(const support::Expected<T> &result) {
  if (result) return;
  Require(!result.error().empty() && result.error().find_first_of("\r\n") == std::string::npos,
          "an error that is not one line");
  Require(result.error().size() <= 1024, "an error that grows with its input");
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
unsigned HexValue(char c) { return c <= '9' ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10); }

// A number as its two forms allow: decimal digits, or 0x or 0X then hex
// digits, with a value that fits.
std::optional<uint64_t> ExpectedNumber(std::string_view text, unsigned bits) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string_view digits = hex ? text.substr(2) : text;
  if (digits.empty()) return std::nullopt;
  unsigned __int128 value = 0;
  for (char c : digits) {
    if (hex ? !IsHexDigit(c) : !(c >= '0' && c <= '9')) return std::nullopt;
    value = value * (hex ? 16 : 10) + (hex ? HexValue(c) : unsigned(c - '0'));
    if (value >> bits != 0) return std::nullopt;
  }
  return uint64_t(value);
}

void OptionValues(std::string_view text) {
  for (unsigned bits : {8u, 32u, 64u}) {
    const auto number = peisim::ParseNumber(text, bits);
    RequireOneShortLine(number);
    const auto expected = ExpectedNumber(text, bits);
    Require(number.ok() == expected.has_value() && (!expected || *number == *expected),
            "a number read other than its form says");
  }

  const auto bytes = peisim::ParseHexBytes(text);
  RequireOneShortLine(bytes);
  if (bytes) {
    size_t digits = 0;
    for (char c : text) digits += IsHexDigit(c);
    Require(digits == 2 * bytes->size(), "hex bytes that are not two digits each");
    const auto again = peisim::ParseHexBytes(support::HexBytes(*bytes, ":"));
    Require(again && *again == *bytes, "hex bytes that do not read back");
  }

  const auto injection = peisim::ParseInjection(text);
  RequireOneShortLine(injection);
  if (injection) {
    const size_t equals = text.find('=');
    Require(sim::ServiceName(injection->first) == text.substr(0, equals), "an injection into another service");
    const auto &services = peisim::InjectableServices();
    Require(std::find(services.begin(), services.end(), injection->first) != services.end(),
            "an injection into a service that cannot be injected");
    Require(support::ParseEfiStatus(text.substr(equals + 1)) == injection->second, "an injected status misread");
  }

  const auto argument = peisim::ParseGuestArgument(text);
  RequireOneShortLine(argument);
  if (argument) {
    const size_t colon = text.find(':');
    const std::string_view kind = text.substr(0, colon), value = text.substr(colon + 1);
    using Kind = sim::GuestArgument::Kind;
    switch (argument->kind) {
      case Kind::U32: Require(kind == "u32" && ExpectedNumber(value, 32) == argument->number, "u32 misread"); break;
      case Kind::U64: Require(kind == "u64" && ExpectedNumber(value, 64) == argument->number, "u64 misread"); break;
      case Kind::Pointer: Require(kind == "ptr" && ExpectedNumber(value, 32) == argument->number, "ptr misread"); break;
      case Kind::AsciiString: Require(kind == "str" && argument->text == value, "str misread"); break;
      case Kind::Utf16String: Require(kind == "wstr" && argument->text == value, "wstr misread"); break;
    }
  }

  Require(peisim::UnescapeFormat(text).size() <= text.size(), "an unescaped format longer than typed");
}

// A platform file: its relative paths are taken from a directory that does
// not exist, so that none names a file; an absolute one may name any
// regular file, which the reader bounds.
void PlatformText(std::string_view text) {
  const auto platform = peisim::ParsePlatform(text, "p.toml", "/nonexistent-platform-directory");
  RequireOneShortLine(platform);
  if (!platform) {
    Require(platform.error().rfind("p.toml:", 0) == 0, "a platform file's error that does not name the file");
    return;
  }
  peisim::BootFlags flags;
  flags.platform = "p.toml";
  const auto request = peisim::RequestFrom(flags, *platform, "shipped.efi");
  RequireOneShortLine(request);
  if (request) {
    Require(request->images == (platform->images.empty() ? std::vector<std::string>{"shipped.efi"} : platform->images),
            "a request that boots other images than the file's");
    Require(request->volume.has_value() == !platform->volumes.empty(), "a request that drops or makes up a volume");
  }
}

// Status-code data: the module's kinds with a sound header, or any bytes.
std::vector<uint8_t> FuzzedData(FuzzedDataProvider &input) {
  std::vector<uint8_t> data;
  switch (input.ConsumeIntegralInRange<unsigned>(0, 3)) {
    case 0: return input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 48));
    case 1: return data;
    default: break;
  }
  const std::vector<uint8_t> extended = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 220));
  const bool sizeAsSent = input.ConsumeBool();
  support::AppendLe(data, 20, 2);
  support::AppendLe(data, sizeAsSent ? extended.size() : input.ConsumeIntegral<uint16_t>(), 2);
  const support::Guid &type = input.PickValueInArray({support::StatusCodeDataTypeDebugGuid,
                                                      support::StatusCodeSpecificDataGuid, support::Guid{}});
  data.insert(data.end(), type.begin(), type.end());
  data.insert(data.end(), extended.begin(), extended.end());
  return data;
}

support::StatusCodeRecord FuzzedRecord(FuzzedDataProvider &input) {
  support::StatusCodeRecord record;
  switch (input.ConsumeIntegralInRange<unsigned>(0, 2)) {
    case 0: record.type = decoder::AssertCodeType, record.value = 0x03050007; break;
    case 1: record.type = 3, record.value = 0x03050000; break;
    default: record.type = input.ConsumeIntegral<uint32_t>(), record.value = input.ConsumeIntegral<uint32_t>(); break;
  }
  record.instance = input.ConsumeBool() ? 0 : input.ConsumeIntegral<uint32_t>();
  if (input.ConsumeBool()) {
    support::Guid guid;
    for (uint8_t &byte : guid) byte = input.ConsumeIntegral<uint8_t>();
    record.callerId = guid;
  }
  record.data = FuzzedData(input);
  return record;
}

bool SameRecord(const support::StatusCodeRecord &a, const support::StatusCodeRecord &b) {
  return a.type == b.type && a.value == b.value && a.instance == b.instance && a.callerId == b.callerId &&
         a.data == b.data;
}

// What the console form carries whole: no data, or data with a header of
// 20 bytes or more and HeaderSize + Size bytes all there (else the line is
// malformed). The JSON forms carry any data.
bool ConsoleCarries(const std::vector<uint8_t> &data) {
  if (data.empty()) return true;
  const auto headerSize = support::ReadLe16(data, 0), size = support::ReadLe16(data, 2);
  return data.size() >= 20 && *headerSize >= 20 && data.size() == size_t(*headerSize) + *size;
}

std::vector<decoder::CaptureLine> RecordLines(std::string_view capture) {
  std::vector<decoder::CaptureLine> records;
  for (auto &line : decoder::ReadCapture(capture)) {
    if (line.kind == decoder::CaptureLine::Kind::Record) records.push_back(std::move(line));
  }
  return records;
}

void Rendering(FuzzedDataProvider &input) {
  peisim::Report report;
  auto status = [&]() -> std::optional<uint32_t> {
    if (input.ConsumeIntegralInRange<unsigned>(0, 7) == 0) return std::nullopt;
    return input.ConsumeIntegral<uint32_t>();
  };
  report.entry = status();
  for (unsigned n = input.ConsumeIntegralInRange<unsigned>(0, 3); n > 0; --n) report.notifications.push_back(status());
  for (unsigned n = input.ConsumeIntegralInRange<unsigned>(0, 3); n > 0; --n) {
    report.hobs.push_back(input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 48)));
  }
  for (unsigned n = input.ConsumeIntegralInRange<unsigned>(0, 4); n > 0; --n) {
    const support::StatusCodeRecord record = FuzzedRecord(input);
    report.statusCodes.push_back({record, decoder::Decode(record, nullptr), std::nullopt});
    const auto predicted = fuzzing::PredictListenerText(record);
    if (predicted && report.statusCodes.back().text != *predicted) {
      fprintf(stderr, "peisim oracle: the record decodes as\n  %s\nwhere the listener gives\n  %s\n",
              report.statusCodes.back().text.c_str(), predicted->c_str());
      abort();
    }
  }
  if (input.ConsumeBool()) {
    const auto kind = emu::FaultKind(input.ConsumeIntegralInRange<size_t>(0, size_t(emu::FaultKind::Count) - 1));
    diagnostics::FaultDetails fault;
    fault.fault = emu::Fault(kind, input.ConsumeIntegral<uint32_t>(), input.ConsumeIntegral<uint32_t>());
    report.fault = std::move(fault);
  }
  report.stackPeakBytes = input.ConsumeIntegral<uint32_t>();
  report.instructions = input.ConsumeIntegral<uint64_t>();

  const std::string text = peisim::RenderText(report);
  Require(support::Printable(text) == text, "text output a terminal would act on");

  const std::string json = peisim::RenderJson(report);
  const auto document = nlohmann::json::parse(json, nullptr, false);
  Require(!document.is_discarded(), "JSON output that does not parse");
  Require(document["status_codes"].size() == report.statusCodes.size() &&
              document["notifications"].size() == report.notifications.size() &&
              document["hobs"].size() == report.hobs.size(),
          "JSON output that leaves something out");

  // Read back as a capture: the very records, with their text.
  const auto lines = decoder::ReadCapture(json);
  Require(lines.size() == report.statusCodes.size(), "a JSON report that reads back as other lines");
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto &code = report.statusCodes[i];
    Require(lines[i].kind == decoder::CaptureLine::Kind::Record, "a JSON record that does not read back");
    Require(lines[i].record.text == code.text, "a JSON record whose text changed");
    Require(SameRecord(lines[i].record.record, code.record), "a JSON record that reads back changed");
  }

  for (const auto &code : report.statusCodes) {
    const auto console = decoder::ReadCapture(decoder::ConsoleLine(code.record));
    Require(console.size() == 1, "a console line that reads back as other lines");
    if (ConsoleCarries(code.record.data)) {
      Require(console[0].kind == decoder::CaptureLine::Kind::Record &&
                  SameRecord(console[0].record.record, code.record),
              "a console line that reads back changed");
    } else {
      Require(console[0].kind == decoder::CaptureLine::Kind::Malformed, "a damaged console line read as a record");
    }
    const auto jsonLine = RecordLines(decoder::RecordJson(code.record, code.text));
    Require(jsonLine.size() == 1 && jsonLine[0].record.text == code.text, "a JSON line that does not read back");
    Require(SameRecord(jsonLine[0].record.record, code.record), "a JSON line that reads back changed");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char *>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: OptionValues(rest); break;
    case 2: PlatformText(rest); break;
    default: {
      FuzzedDataProvider input(data + 1, size - 1);
      Rendering(input);
    }
  }
  return 0;
}
