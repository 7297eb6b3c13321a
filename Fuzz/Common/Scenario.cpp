#include "Fuzz/Common/Scenario.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace fuzzing {
namespace {

// Statuses worth meeting often: success, warnings, the errors the services
// return; any other 32-bit value is reached through a raw draw.
constexpr uint32_t NamedStatuses[] = {0x00000000, 0x00000001, 0x00000004, 0x00000006, 0x7FFFFFFF,
                                      0x80000000, 0x80000002, 0x80000003, 0x80000005, 0x80000006,
                                      0x80000007, 0x80000009, 0x8000000E, 0x80000013, 0xFFFFFFFF};

uint32_t FuzzedStatus(FuzzedDataProvider &input) {
  return input.ConsumeBool() ? input.PickValueInArray(NamedStatuses) : input.ConsumeIntegral<uint32_t>();
}

Bytes VariableBytes(FuzzedDataProvider &input) {
  size_t length = (input.ConsumeIntegralInRange<size_t>(0, 17) + 8) % 18;
  if (length == 17) length = input.ConsumeIntegralInRange<size_t>(9, 4096);
  Bytes bytes = input.ConsumeBytes<uint8_t>(length);
  bytes.resize(length, 0x5c);  // a short input still gives the length it chose
  return bytes;
}

// The text cut, or padded by repeating it, to length; NULs become '%' so
// that the string really has that length.
std::string ToLength(std::string text, size_t length) {
  std::replace(text.begin(), text.end(), '\0', '%');
  if (text.empty()) text = "x";
  if (text.size() >= length) return text.substr(0, length);
  text.reserve(length);
  while (text.size() < length) text.append(text, 0, std::min(text.size(), length - text.size()));
  return text;
}

// Mostly the text as drawn; now and then cut or padded to a length next to
// one of the edges the caller names (one under, on, one over), to a length
// past the platform's scratch area, or to one right at AsciiStrLen's limit,
// a few characters under or over it.
std::string Sized(FuzzedDataProvider &input, std::string text, std::initializer_list<size_t> edges) {
  const unsigned kind = input.ConsumeIntegralInRange<unsigned>(0, 255);
  if (kind < 176) return text;
  size_t length;
  if (kind == 255) {
    length = StringLengthLimit - 2 + input.ConsumeIntegralInRange<size_t>(0, 5);
  } else if (kind == 254) {
    length = input.ConsumeIntegralInRange<size_t>(0x2000, 0x12000);
  } else {
    length = std::data(edges)[kind % edges.size()] + input.ConsumeIntegralInRange<size_t>(0, 2);
    length = length == 0 ? 0 : length - 1;
  }
  return ToLength(std::move(text), length);
}

// A format built from printf elements (text, and '%' with flags, widths,
// 'l', '*' and a conversion character, or none), the whole sometimes
// repeated, so that long runs of conversions are as easy to reach as a
// single one; or raw text.
std::string FuzzedFormat(FuzzedDataProvider &input) {
  if (input.ConsumeIntegralInRange<unsigned>(0, 3) == 3) return input.ConsumeRandomLengthString(160);
  static constexpr char FlagCharacters[] = {' ', '+', '-', '.', '0', '5', '9', '*', 'l', 'L', '#'};
  static constexpr char Conversions[] = {'d', 'x', 'X', 'p', 's', 'S', 'a', 'g', 't', 'c', 'r', '%', 'u', 'l', 'z'};
  std::string unit;
  for (unsigned element = input.ConsumeIntegralInRange<unsigned>(1, 8); element > 0; --element) {
    if (input.ConsumeIntegralInRange<unsigned>(0, 3) == 3) {
      unit += input.ConsumeRandomLengthString(6);
      continue;
    }
    unit += '%';
    for (unsigned flag = input.ConsumeIntegralInRange<unsigned>(0, 3); flag > 0; --flag) {
      unit += input.PickValueInArray(FlagCharacters);
    }
    if (input.ConsumeIntegralInRange<unsigned>(0, 15) != 15) unit += input.PickValueInArray(Conversions);
  }
  const unsigned repeat = input.ConsumeIntegralInRange<unsigned>(0, 3) == 3 ? input.ConsumeIntegralInRange<unsigned>(2, 30) : 1;
  std::string format;
  for (unsigned copy = 0; copy < repeat; ++copy) format += unit;
  return format;
}

// Drawn whether or not a null may be given, so that one input decodes alike
// for every fuzzer.
bool DrawNull(FuzzedDataProvider &input, bool mayBeNull) {
  return input.ConsumeIntegralInRange<unsigned>(0, 31) == 31 && mayBeNull;
}

uint32_t FuzzedLevel(FuzzedDataProvider &input) {
  switch (input.ConsumeIntegralInRange<unsigned>(0, 3)) {
    case 0: return uint32_t(1) << input.ConsumeIntegralInRange<unsigned>(0, 31);
    case 1: return 0;
    default: return input.ConsumeIntegral<uint32_t>();
  }
}

PrintCall FuzzedPrint(FuzzedDataProvider &input) {
  PrintCall call;
  call.level = FuzzedLevel(input);
  // Formats of 102 to 104 characters meet the 103-character limit.
  if (!DrawNull(input, true)) call.format = Sized(input, FuzzedFormat(input), {0, 103});
  call.asciiText = input.ConsumeRandomLengthString(40);
  const std::string units = input.ConsumeRandomLengthString(80);
  for (size_t i = 0; i + 1 < units.size(); i += 2) {
    const char16_t unit = char16_t(uint8_t(units[i]) | uint8_t(units[i + 1]) << 8);
    call.utf16Text.push_back(unit == 0 ? u'?' : unit);
  }
  for (uint8_t &byte : call.guid) byte = input.ConsumeIntegral<uint8_t>();
  for (size_t i = 0; i < PrintArgumentWords; ++i) {
    ArgumentWord word;
    switch (input.ConsumeIntegralInRange<unsigned>(0, 7)) {
      case 5: word.kind = ArgumentWord::Kind::AsciiString; break;
      case 6: word.kind = ArgumentWord::Kind::Utf16String; break;
      case 7: word.kind = ArgumentWord::Kind::Guid; break;
      default: word.number = input.ConsumeIntegral<uint32_t>(); break;
    }
    call.words.push_back(word);
  }
  return call;
}

}  // namespace

Scenario DecodeScenario(FuzzedDataProvider &input, const DecodeLimits &limits) {
  Scenario scenario;
  const unsigned instances = input.ConsumeIntegralInRange<unsigned>(1, 3);
  std::vector<unsigned> installedAfter;
  for (unsigned instance = 0; instance < instances; ++instance) {
    if (input.ConsumeIntegralInRange<unsigned>(0, 5) == 5) {
      scenario.efiDebug.push_back(std::nullopt);
    } else {
      scenario.efiDebug.push_back(VariableBytes(input));
    }
    switch (input.ConsumeIntegralInRange<unsigned>(0, 3)) {
      case 0: scenario.installedBeforeDispatch.push_back(instance); break;
      case 1: break;  // never installed
      default: installedAfter.push_back(instance); break;
    }
  }
  scenario.servicesPointer = input.ConsumeIntegralInRange<unsigned>(0, 15) != 15;
  if (input.ConsumeIntegralInRange<unsigned>(0, 15) == 15) {
    // Room for no GUID HOB at all, or for a few.
    scenario.hobMemorySize = 64 + 32 * input.ConsumeIntegralInRange<uint32_t>(0, 3) +
                             input.ConsumeIntegralInRange<uint32_t>(0, 31);
  }
  for (sim::Service service : ModuleServices) {
    if (input.ConsumeIntegralInRange<unsigned>(0, 4) == 4) scenario.inject.push_back({service, FuzzedStatus(input)});
  }

  for (unsigned instance : installedAfter) scenario.afterDispatch.push_back({PlatformStep::Kind::Install, instance, {}});
  // Reinstallations, each firing the notification, some after a change of
  // a variable; a long run repeats the first few steps.
  unsigned firings = input.ConsumeIntegralInRange<unsigned>(0, 7);
  if (firings == 7 && input.ConsumeBool()) firings = input.ConsumeIntegralInRange<unsigned>(8, 300);
  std::vector<PlatformStep> pattern;
  for (unsigned step = 0; step < std::min(firings, 6u); ++step) {
    const unsigned instance = input.ConsumeIntegralInRange<unsigned>(0, instances - 1);
    switch (input.ConsumeIntegralInRange<unsigned>(0, 7)) {
      case 6: pattern.push_back({PlatformStep::Kind::SetVariable, instance, VariableBytes(input)}); break;
      case 7: pattern.push_back({PlatformStep::Kind::DeleteVariable, instance, {}}); break;
      default: break;
    }
    pattern.push_back({PlatformStep::Kind::Reinstall, input.ConsumeIntegralInRange<unsigned>(0, instances - 1), {}});
  }
  for (unsigned fired = 0, at = 0; fired < firings; at = (at + 1) % unsigned(pattern.size())) {
    scenario.afterDispatch.push_back(pattern[at]);
    if (pattern[at].kind == PlatformStep::Kind::Reinstall) ++fired;
  }

  if (input.ConsumeIntegralInRange<unsigned>(0, 7) != 7) scenario.print = FuzzedPrint(input);
  if (input.ConsumeIntegralInRange<unsigned>(0, 7) != 7) {
    AssertCall call;
    // Names and descriptions next to the cut rules' edges: names of 166 to
    // 168 characters, long names, descriptions that just fit after the name.
    if (!DrawNull(input, limits.nullAssertStrings)) {
      call.fileName = Sized(input, input.ConsumeRandomLengthString(300), {0, 166, 167, 168, 200});
    }
    call.line = input.ConsumeBool() ? input.ConsumeIntegralInRange<uint32_t>(0, 2000) : input.ConsumeIntegral<uint32_t>();
    if (!DrawNull(input, limits.nullAssertStrings)) {
      const size_t fileLength = call.fileName ? std::string_view(call.fileName->c_str()).size() : 0;
      call.description = Sized(input, input.ConsumeRandomLengthString(300), {0, 167 - std::min<size_t>(fileLength, 167)});
    }
    scenario.assertion = std::move(call);
  }
  return scenario;
}

}  // namespace fuzzing
