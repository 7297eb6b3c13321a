/*
 * Holds the table of boot scenarios and runs one of them on a given engine, turning what the
 * platform recorded into results that can be compared. Build makes the table with small helpers
 * that fill in boot options and library calls, and All keeps it. Run boots the engine, makes the
 * scenario's calls into the module, and only then reads notifications, HOBs and status codes, so
 * one list of codes covers both the boot and the calls. The same records go into the structured
 * outcome, in brief, and into the transcript, in full.
 */
#include "Tests/Scenarios/Scenarios.h"

#include <cstdio>

#include "Support/HexText.h"
#include "Tests/Common/EfiStatusValues.h"

namespace scenarios {
namespace {

using sim::PpiTiming;
using sim::Routine;
using sim::Service;

using namespace teststatus;

// Little-endian 0x8000004F, then four zero bytes. The Default scenario sets no options and still
// expects these bytes, so they must agree with what a default BootOptions supplies.
const Bytes DefaultEfiDebug{0x4f, 0, 0, 0x80, 0, 0, 0, 0};
// Must match Summary's form to the character, including the library's source line: moving that
// assertion in its file changes the 250.
const std::string HobNotCreated = "ASSERT MdePkg/Library/PeiHobLib/HobLib(250): Hob != ((void *) 0)";

// Takes one entry per PPI instance, where nullopt is an instance without the variable.
// SecondPpiInstance passes two and expects the first one's bytes in both HOBs.
sim::BootOptions With(std::vector<std::optional<Bytes>> efiDebug, PpiTiming ppi = PpiTiming::After,
                      unsigned fire = 1) {
  sim::BootOptions options;
  options.efiDebug = std::move(efiDebug);
  options.ppi = ppi;
  options.fire = fire;
  return options;
}
sim::BootOptions Injecting(Service service, uint32_t status) {
  sim::BootOptions options;
  options.inject = {{service, status}};
  return options;
}
// Each argument is one 32-bit word, so a 64-bit value takes two, low half first: %lx below gets
// 0x89ABCDEF, 0x01234567.
sim::LibraryCall Print(uint32_t level, std::optional<std::string> format, std::vector<uint32_t> words = {}) {
  std::vector<sim::GuestArgument> arguments;
  for (uint32_t word : words) arguments.push_back({sim::GuestArgument::Kind::U32, word, {}});
  return sim::PrintCall(level, std::move(format), std::move(arguments));
}
sim::LibraryCall Assert(std::string file, uint32_t line, std::string expression) {
  return sim::AssertCall(std::move(file), line, std::move(expression));
}
std::string Repeat(const std::string &piece, int count) {
  std::string text;
  while (count-- > 0) text += piece;
  return text;
}

// Expected is filled in the order entry, notifications, HOB data, codes. DebugLimits pins both
// sides of each limit: a format of 103 characters arrives while one of 104 leaves no record, and
// 24 arguments arrive while 25 end in an assertion. In Assertions a file name of 180 characters is
// cut to 166, which leaves no room for its expression.
std::vector<Scenario> Build() {
  const Expected handedOn{0u, {0u}, {DefaultEfiDebug}, {}};
  std::vector<Scenario> all = {
      {"Default", {}, {}, handedOn},
      {"PpiBeforeDispatch", With({DefaultEfiDebug}, PpiTiming::Before), {}, handedOn},
      {"PpiNever", With({DefaultEfiDebug}, PpiTiming::Never), {}, {0u, {}, {}, {}}},
      {"FiresThreeTimes", With({DefaultEfiDebug}, PpiTiming::After, 3), {},
       {0u, {0u, 0u, 0u}, {DefaultEfiDebug, DefaultEfiDebug, DefaultEfiDebug}, {}}},
      {"ShortVariableZeroFilled", With({Bytes{1, 2, 3}}), {}, {0u, {0u}, {Bytes{1, 2, 3, 0, 0, 0, 0, 0}}, {}}},
      {"MissingVariable", With({std::nullopt}), {}, {0u, {NotFound}, {}, {}}},
      {"NineByteVariable", With({Bytes(9, 7)}), {}, {0u, {BufferTooSmall}, {}, {}}},
      {"SecondPpiInstance", With({DefaultEfiDebug, Bytes(8, 0x99)}), {},
       {0u, {0u, 0u}, {DefaultEfiDebug, DefaultEfiDebug}, {}}},
      {"LocatePpiWarning", Injecting(Service::LocatePpi, WarnStaleData), {}, handedOn},
      {"GetVariableWarning", Injecting(Service::GetVariable, WarnStaleData), {},
       {0u, {WarnStaleData}, {DefaultEfiDebug}, {}}},
      {"LocatePpiError", Injecting(Service::LocatePpi, NotFound), {}, {0u, {NotFound}, {}, {}}},
      {"CreateHobError", Injecting(Service::CreateHob, OutOfResources), {}, {0u, {0u}, {}, {HobNotCreated}}},
      {"NotifyPpiError", Injecting(Service::NotifyPpi, DeviceError), {}, {DeviceError, {}, {}, {}}},
      {"NotifyPpiWarning", Injecting(Service::NotifyPpi, WarnStaleData), {},
       {WarnStaleData, {0u}, {DefaultEfiDebug}, {}}},
      {"GetVariableError", Injecting(Service::GetVariable, DeviceError), {}, {0u, {DeviceError}, {}, {}}},
      {"CreateHobWarning", Injecting(Service::CreateHob, WarnStaleData), {}, handedOn},
      {"ReportStatusCodeErrorIgnored", Injecting(Service::ReportStatusCode, DeviceError),
       {Print(0x80000000, "lost %d\n", {1}), Assert("f", 1, "e")}, handedOn},
      {"NoServicesPointer", [] {
         sim::BootOptions options;
         // With no services pointer the notification gives NotReady, and neither the print nor the
         // assertion leaves a status code.
         options.servicesPointer = false;
         return options;
       }(),
       {Print(0x80000000, "lost\n"), Assert("f", 1, "e")}, {0u, {NotReady}, {}, {}}},
      {"HobMemoryFull", [] {
         sim::BootOptions options = With({DefaultEfiDebug}, PpiTiming::After, 2);
         // Room for the 56-byte PHIT, one 32-byte GUID HOB and the 8-byte end marker. The second
         // firing finds no space, so it asserts, yet its notification still returns 0.
         options.hobMemorySize = 56 + 32 + 8;
         return options;
       }(),
       {}, {0u, {0u, 0u}, {DefaultEfiDebug}, {HobNotCreated}}},
      {"DebugMessagesUnderTheDefaultMask", With({std::nullopt}),
       {Print(0x80000000, "n=%d big=%lx c=%c %u%%\n", {42, 0x89ABCDEF, 0x01234567, 'z'}), Print(0x10, "hidden"),
        Print(0x40, "%-*.*x|", {8, 4, 0xBEEF})},
       {0u, {NotFound}, {}, {"DEBUG(0x80000000) n=%d big=%lx c=%c %u%%\n", "DEBUG(0x00000040) %-*.*x|"}}},
      {"DebugMaskFromVariable", With({Bytes{0x10, 0, 0, 0, 0, 0, 0, 0}}, PpiTiming::Before),
       {Print(0x80000000, "hidden"), Print(0x10, "shown %x", {5}), Print(0, "never")},
       {0u, {0u}, {Bytes{0x10, 0, 0, 0, 0, 0, 0, 0}}, {"DEBUG(0x00000010) shown %x"}}},
      {"DebugLimits", With({std::nullopt}, PpiTiming::Never),
       {Print(0x80000000, std::string(103, 'a')), Print(0x80000000, std::string(104, 'b')),
        Print(0x80000000, Repeat("%x", 24), std::vector<uint32_t>(24, 0x11)),
        Print(0x80000000, Repeat("%x", 25), std::vector<uint32_t>(25, 0x22)), Print(0x80000000, std::nullopt)},
       {0u, {}, {}, {"DEBUG(0x80000000) " + std::string(103, 'a'), "DEBUG(0x80000000) " + Repeat("%x", 24),
                     "ASSERT Library/PeiDxeDebugLibReportStatusCode/DebugLib(204): (CHAR8 *)BaseListMarker <= FormatString",
                     "ASSERT Library/PeiDxeDebugLibReportStatusCode/DebugLib(67): Format != ((void *) 0)"}}},
      {"Assertions", With({DefaultEfiDebug}, PpiTiming::Never),
       {Assert("Pkg/File", 42, "x != 0"), Assert(std::string(180, 'f'), 7, "cut"), Assert("", 0, "")},
       {0u, {}, {}, {"ASSERT Pkg/File(42): x != 0", "ASSERT " + std::string(166, 'f') + "(7): ", "ASSERT (0): "}}},
  };
  return all;
}

std::string Hex(const Bytes &bytes) { return support::HexBytes(bytes); }
using support::Hex32;
// Keeps a status that did not come back apart from a status of 0.
std::string Status(const std::optional<uint32_t> &status) { return status ? Hex32(*status) : "none"; }

// Data too short for four bytes gives 0 instead of a read past the end. Each byte is widened
// before its shift, since 0x80 << 24 does not fit a signed int.
uint32_t Le32(const Bytes &bytes, size_t at) {
  return bytes.size() < at + 4 ? 0
                               : uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
                                     uint32_t(bytes[at + 3]) << 24;
}
// Stops at the NUL or at the end of the data; an offset beyond the end gives an empty string.
std::string CString(const Bytes &bytes, size_t at) {
  std::string text;
  while (at < bytes.size() && bytes[at] != 0) text.push_back(char(bytes[at++]));
  return text;
}

// Summary from the record layouts: an assertion's line sits at byte 40 of
// the status-code data and its file name at 52; a debug record's level at
// 20 and its format at 120.
std::string Summary(const sim::StatusCodeRecord &code) {
  if (code.type == 0x90000002 && code.value == 0x03050007) {
    const std::string file = CString(code.data, 52);
    // The expression starts right after the file name's NUL: "Pkg/File" has 8 characters, so its
    // expression is at 52 + 8 + 1 = 61.
    return "ASSERT " + file + "(" + std::to_string(Le32(code.data, 40)) + "): " +
           CString(code.data, 52 + file.size() + 1);
  }
  if (code.type == 3) {
    // The text takes 13 characters and a NUL, within the 16 bytes.
    char level[16];
    std::snprintf(level, sizeof level, "(0x%08X) ", Le32(code.data, 20));
    return "DEBUG" + std::string(level) + CString(code.data, 120);
  }
  // Any other code is still listed, so an unexpected one shows up as a difference from the
  // expected codes.
  return "CODE " + Hex32(code.type) + " " + Hex32(code.value);
}

}  // namespace

const std::vector<Scenario> &All() {
  // Built on the first call and kept, so references into the table stay valid and an index means
  // the same scenario throughout.
  static const std::vector<Scenario> all = Build();
  return all;
}

Outcome Run(sim::Engine &engine, const Scenario &scenario) {
  Outcome outcome;
  sim::Foundation &platform = engine.Platform();
  outcome.entry = sim::Boot(engine, scenario.options);
  std::string &t = outcome.transcript;
  for (const sim::LibraryCall &call : scenario.calls) {
    // A call that cannot be placed leaves its reason in the transcript, and the calls after it
    // still run.
    const auto words = sim::PlaceCall(platform, call);
    if (!words) {
      t += "call not placed: " + words.error() + "\n";
      continue;
    }
    // The return value is not used; what a call did is seen in the status codes read below.
    platform.CallGuest(engine.RoutineAddress(call.routine), *words);
  }

  t += "entry " + Status(outcome.entry) + "\n";
  for (const auto &notification : platform.Notifications()) {
    outcome.notifications.push_back(notification.status);
    t += "notification " + Status(notification.status) + "\n";
  }
  const auto hobs = platform.Hobs();
  for (size_t index = 1; index < hobs.size(); ++index) {  // the PHIT holds addresses: left out
    // Type 4 is a GUID extension HOB: an 8-byte header and a 16-byte GUID, so data starts at 24
    // and a 32-byte HOB carries 8 bytes. HOBs of another type or size appear only in the
    // transcript.
    if (hobs[index].size() == 32 && hobs[index][0] == 4) outcome.hobData.emplace_back(hobs[index].begin() + 24, hobs[index].end());
    t += "hob " + Hex(hobs[index]) + "\n";
  }
  for (const auto &code : platform.StatusCodes()) {
    // The summary leaves out the instance, the caller and most of the data; the transcript line
    // keeps them, so engines that differ there still compare unequal.
    outcome.codes.push_back(Summary(code));
    t += "code " + Hex32(code.type) + " " + Hex32(code.value) + " " + Hex32(code.instance) + " " +
         (code.callerId ? Hex(Bytes(code.callerId->begin(), code.callerId->end())) : "none") + " " + Hex(code.data) +
         "\n";
  }
  // ExpectOutcome searches the transcript for this very word, so the two must change together.
  if (platform.Halted()) t += "halted\n";
  return outcome;
}

}  // namespace scenarios
