// peisim: boots the shipped DebugLevelPei image on the emulated IA-32 PEI
// platform and shows what it hands on: statuses, HOBs and decoded status codes.
//
// Exit status: 0 on a clean run, 1 when the guest faulted, 2 on bad input or
// a run that cannot start (with one line on stderr and, for --json, an
// {"error": ...} document), 3 when the guest reset the system.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string_view>

#include "Arguments.h"
#include "CommandLine.h"
#include "DecodeCommand.h"
#include "PlatformFile.h"
#include "Decoder/Decode.h"
#include "Report.h"
#include "Session.h"
#include "Support/File.h"
#include "Support/LittleEndian.h"
#include "Support/Text.h"


namespace {

using support::Expected;
using support::Fail;

// ResetSystem or ResetSystem2 ended the run.
constexpr int ExitReset = 3;

// The names --ppi takes.
std::vector<std::string> PpiTimingNames() {
  std::vector<std::string> names;
  for (const peisim::PpiTimingName &timing : peisim::PpiTimingNames) names.emplace_back(timing.name);
  return names;
}

// The boot options every command takes, as typed. Those left empty take
// the platform file's setting.
struct BootFlags {
  std::string platform = support::BesideExecutable({PEISIM_PLATFORM_FROM_INSTALL, PEISIM_PLATFORM_FROM_BUILD});
  std::vector<std::string> images;
  std::optional<std::string> efiDebug;
  std::string volume;
  std::string volumeAddress = "0xfff00000";
  std::string debugMask;
  bool noEfiDebug = false;
  std::optional<std::string> ppi;
  std::optional<unsigned> fire;
  std::vector<std::string> inject;
  bool noServicesPointer = false;
  bool trace = false;
  std::string coverage;
  bool coverageAppend = false;
  int gdbPort = -1;  // no debugger
  unsigned gdbWait = 60;
  std::optional<uint64_t> instructionBudget;
  std::optional<unsigned> timeLimit;
};

using peisim::MaxInstructionBudget;
using peisim::MaxTimeLimitSeconds;

// Registers the boot options on app; returns them, so that a command that
// takes none can tell that one was given.
std::vector<CLI::Option *> AddBootOptions(CLI::App &app, BootFlags &flags) {
  std::vector<CLI::Option *> options;
  options.push_back(app.add_option("--platform", flags.platform,
                                   "platform file (TOML) the image boots on; the options below override it")
                        ->capture_default_str());
  auto *image = app.add_option("--image", flags.images,
                               "PE32 image to boot; given again, the images are dispatched in that order on one "
                               "platform (default: the platform file's, else the shipped image)")
                    ->allow_extra_args(false);
  options.push_back(image);
  auto *volume = app.add_option("--fv", flags.volume,
                                "firmware volume whose PEIMs are dispatched in place, at their addresses in the "
                                "volume, with an FV HOB describing the volume")
                     ->excludes(image);
  options.push_back(volume);
  options.push_back(app.add_option("--fv-address", flags.volumeAddress, "flash address of the volume's first byte")
                        ->capture_default_str()
                        ->needs(volume));
  auto *efiDebug = app.add_option("--efidebug", flags.efiDebug,
                                  "the EFIDebug variable's bytes in stored order, as hex digits (the mask is "
                                  "little-endian: 4f000080... is 0x8000004f; default: the platform file's)");
  options.push_back(efiDebug);
  auto *debugMask = app.add_option("--debug-mask", flags.debugMask,
                                   "the mask as a number (e.g. 0x80000004): EFIDebug holds it little-endian, then "
                                   "4 zero bytes")
                        ->excludes(efiDebug);
  options.push_back(debugMask);
  options.push_back(app.add_flag("--no-efidebug", flags.noEfiDebug, "boot without an EFIDebug variable")
                        ->excludes(efiDebug)
                        ->excludes(debugMask));
  options.push_back(app.add_option("--ppi", flags.ppi,
                                   "when the read-only variable PPI is installed (default: the platform file's)")
                        ->check(CLI::IsMember(PpiTimingNames())));
  options.push_back(app.add_option("--fire", flags.fire,
                                   "how often the notification fires (the PPI is reinstalled; default: the "
                                   "platform file's)")
                        ->check(CLI::Range(1u, peisim::MaxFirings)));
  options.push_back(app.add_option("--inject", flags.inject,
                                   "SERVICE=STATUS: SERVICE (" + peisim::InjectableServiceNames() +
                                       ") answers STATUS (hex or an EFI name)"));
  options.push_back(
      app.add_flag("--no-services-pointer", flags.noServicesPointer, "leave the slot below the IDT base empty"));
  options.push_back(app.add_flag("--trace", flags.trace,
                                 "show every call of the image into the platform, in order, with its arguments, "
                                 "status and call site (a \"calls\" array with --json)"));
  auto *coverage = app.add_option("--coverage", flags.coverage,
                                  "write the image's basic blocks that ran to FILE (drcov) and, with the build's "
                                  "debug file beside the image, their source lines to FILE.info (lcov)");
  options.push_back(coverage);
  options.push_back(app.add_flag("--coverage-append", flags.coverageAppend,
                                 "add to the blocks FILE already holds instead of starting afresh")
                        ->needs(coverage));
  auto *gdb = app.add_option("--gdb", flags.gdbPort,
                             "serve the run to GDB on 127.0.0.1:PORT (0: any free port, printed) and hold it "
                             "before the entry point runs until GDB lets it go")
                  ->option_text("PORT")
                  ->check(CLI::Range(0, 65535));
  options.push_back(gdb);
  options.push_back(app.add_option("--gdb-wait", flags.gdbWait, "seconds to wait for GDB to connect")
                        ->check(CLI::Range(1u, 3600u))
                        ->capture_default_str()
                        ->needs(gdb));
  options.push_back(app.add_option("--instruction-budget", flags.instructionBudget,
                                   "guest instructions the run may execute, all its calls together (default: "
                                   "the platform file's)")
                        ->check(CLI::Range(uint64_t(1), MaxInstructionBudget)));
  options.push_back(app.add_option("--time-limit", flags.timeLimit,
                                   "seconds of wall-clock time the run may take (default: the platform file's)")
                        ->check(CLI::Range(1u, MaxTimeLimitSeconds)));
  return options;
}

// The line that tells where to point GDB, on stderr before the wait.
void AnnounceGdb(unsigned wait, uint16_t port, const std::string &symbolFile) {
  const std::string where = "127.0.0.1:" + std::to_string(port);
  const std::string file = support::Printable(symbolFile, support::LineBreaks::Escape);
  std::fprintf(stderr, "peisim: waiting %u s for GDB on %s: gdb %s -ex 'target remote %s'\n", wait, where.c_str(),
               file.c_str(), where.c_str());
}

// The platform file's EFIDebug, replaced or removed as the options say.
Expected<std::optional<std::vector<uint8_t>>> EfiDebugFrom(const BootFlags &flags) {
  if (flags.noEfiDebug) return std::optional<std::vector<uint8_t>>{};
  if (!flags.debugMask.empty()) {
    auto mask = peisim::ParseNumber(flags.debugMask, 32);
    if (!mask) return Fail("--debug-mask: " + mask.error());
    std::vector<uint8_t> bytes;
    support::AppendLe(bytes, *mask, 4);
    support::AppendLe(bytes, 0, 4);
    return std::optional{bytes};
  }
  auto bytes = peisim::ParseHexBytes(*flags.efiDebug);
  if (!bytes) return Fail("--efidebug: " + bytes.error());
  return std::optional{*bytes};
}

bool IsEfiDebug(const sim::Variable &variable) {
  return variable.name == u"EFIDebug" && variable.vendor == sim::DebugLevelVariableGuid;
}

Expected<peisim::Request> RequestFrom(const BootFlags &flags) {
  SUPPORT_TRY_ASSIGN(const peisim::Platform platform, peisim::ReadPlatform(flags.platform));
  peisim::Request request;
  request.images = !flags.images.empty()   ? flags.images
                   : !platform.images.empty() ? platform.images
                                              : std::vector{support::BesideExecutable(
                                                    {PEISIM_IMAGE_FROM_INSTALL, PEISIM_IMAGE_FROM_BUILD})};
  if (!flags.volume.empty()) {
    auto address = peisim::ParseNumber(flags.volumeAddress, 32);
    if (!address) return Fail("--fv-address: " + address.error());
    request.volume = peisim::VolumeRequest{flags.volume, uint32_t(*address)};
  }
  request.trace = flags.trace;
  request.limits.instructionBudget = flags.instructionBudget.value_or(platform.instructionBudget);
  request.limits.timeLimit = flags.timeLimit ? std::chrono::seconds(*flags.timeLimit) : platform.timeLimit;
  if (!flags.coverage.empty()) request.coverage = peisim::CoverageRequest{flags.coverage, flags.coverageAppend};
  if (flags.gdbPort >= 0) {
    const unsigned wait = flags.gdbWait;
    request.gdb = peisim::GdbRequest{uint16_t(flags.gdbPort), std::chrono::seconds(wait),
                                     [wait](uint16_t port, const std::string &file) { AnnounceGdb(wait, port, file); }};
  }
  sim::BootOptions &boot = request.boot;
  // The store holds the file's variables in its order; an option on
  // EFIDebug replaces it there, or adds it first, or removes it.
  boot.efiDebug = {std::nullopt};
  boot.variables = platform.variables;
  if (flags.noEfiDebug || !flags.debugMask.empty() || flags.efiDebug) {
    SUPPORT_TRY_ASSIGN(const std::optional<std::vector<uint8_t>> efiDebug, EfiDebugFrom(flags));
    auto found = std::find_if(boot.variables.begin(), boot.variables.end(), IsEfiDebug);
    if (!efiDebug) {
      if (found != boot.variables.end()) boot.variables.erase(found);
    } else if (found != boot.variables.end()) {
      found->data = *efiDebug;
    } else {
      boot.variables.insert(boot.variables.begin(), sim::Variable{u"EFIDebug", sim::DebugLevelVariableGuid, 0x7, *efiDebug});
    }
  }
  boot.ppi = platform.variablePpi;
  if (flags.ppi) {
    SUPPORT_TRY_ASSIGN(boot.ppi, peisim::ParsePpiTiming(*flags.ppi));
  }
  boot.fire = flags.fire.value_or(platform.fire);
  boot.bootMode = platform.bootMode;
  boot.hobMemorySize = platform.hobMemorySize;
  boot.ioPorts = platform.ioPorts;
  boot.servicesPointer = !flags.noServicesPointer;
  boot.inject = platform.inject;  // an option's injection comes later and wins for its service
  for (const std::string &text : flags.inject) {
    auto injection = peisim::ParseInjection(text);
    if (!injection) return Fail("--inject: " + injection.error());
    boot.inject.push_back({injection->first, injection->second});
  }
  return request;
}

Expected<int> Boot(const peisim::Request &request, bool json) {
  SUPPORT_TRY_ASSIGN(const peisim::Report report, peisim::Run(request));
  std::fputs((json ? peisim::RenderJson(report) : peisim::RenderText(report)).c_str(), stdout);
  if (report.fault && report.fault->fault.kind == emu::FaultKind::SystemReset) {
    std::fprintf(stderr, "peisim: %s\n", report.fault->fault.Describe().c_str());
    return ExitReset;
  }
  if (report.fault) {
    std::fprintf(stderr, "peisim: guest fault: %s\n", report.fault->fault.Describe().c_str());
    return cli::ExitFinding;
  }
  return 0;
}

Expected<int> Print(const BootFlags &flags, const std::string &level, const std::string &format,
                    const std::vector<std::string> &arguments, bool allowMissing, bool json) {
  SUPPORT_TRY_ASSIGN(peisim::Request request, RequestFrom(flags));
  SUPPORT_TRY_ASSIGN(request.call, peisim::ParsePrintCall(level, format, arguments, allowMissing));
  return Boot(request, json);
}

Expected<int> BootOnly(const BootFlags &flags, bool json) {
  SUPPORT_TRY_ASSIGN(const peisim::Request request, RequestFrom(flags));
  return Boot(request, json);
}

Expected<int> Assert(const BootFlags &flags, const std::string &file, const std::string &line,
                     const std::string &expression, bool json) {
  SUPPORT_TRY_ASSIGN(peisim::Request request, RequestFrom(flags));
  auto number = peisim::ParseNumber(line, 32);
  if (!number) return Fail("LINE: " + number.error());
  request.call = sim::AssertCall(file, uint32_t(*number), expression);
  return Boot(request, json);
}

// Whether the command line asks for JSON, found without the parser, so that
// even a line it rejects gets its error as a JSON document.
bool WantsJson(int argc, char **argv) {
  for (int index = 1; index < argc; ++index) {
    if (std::string_view(argv[index]) == "--json") return true;
  }
  return false;
}

int BadInput(const std::string &message, bool json) {
  if (json) std::fputs(peisim::RenderJsonError(support::OneLine(message, cli::MaxMessageBytes)).c_str(), stdout);
  return cli::BadInput("peisim", message);
}

int Main(int argc, char **argv) {
  CLI::App app{"Boots the DebugLevelPei image on an emulated IA-32 PEI platform and shows what it hands on.", "peisim"};
  cli::Setup(app, "when the guest faulted (its report is printed)",
             "No debugger within --gdb-wait is a run that cannot start; with --json an error is also an "
             "{\"error\": ...} document on stdout. Exit status 3 when the guest reset the system with ResetSystem or "
             "ResetSystem2 (the report names the reset).");
  // One set of boot flags, taken before or after the command word.
  BootFlags bootFlags;
  const std::vector<CLI::Option *> topBootOptions = AddBootOptions(app, bootFlags);
  bool json = false;
  app.add_flag("--json", json, "print JSON instead of text");

  auto *print = app.add_subcommand("print", "boot, then call the image's DebugPrint(LEVEL, FORMAT, ARG...)");
  AddBootOptions(*print, bootFlags);
  print->add_flag("--json", json, "print JSON instead of text");
  std::string level, format;
  std::vector<std::string> printArguments;
  bool allowMissing = false;
  print->add_flag("--allow-missing-args", allowMissing,
                  "run even when FORMAT names more argument bytes than the ARGs give (the module then reads "
                  "whatever lies past them)");
  print->add_option("LEVEL", level, "error level, decimal or 0x hex")->required();
  print->add_option("FORMAT", format, "format string; \\n, \\r, \\t and \\\\ stand for their characters")->required();
  print->add_option("ARG", printArguments, "u32:N, u64:N, ptr:N, str:TEXT (ASCII) or wstr:TEXT (UTF-16)");

  auto *assertion = app.add_subcommand("assert", "boot, then call the image's DebugAssert(FILE, LINE, EXPRESSION)");
  AddBootOptions(*assertion, bootFlags);
  assertion->add_flag("--json", json, "print JSON instead of text");
  std::string file, line, expression;
  assertion->add_option("FILE", file, "source file name")->required();
  assertion->add_option("LINE", line, "line number")->required();
  assertion->add_option("EXPRESSION", expression, "expression text")->required();

  auto *decode = app.add_subcommand(
      "decode", "decode captures: console logs with records, peisim --json output, JSON lines, bare hex records");
  decode::DecodeOptions decodeOptions;
  decode::AddDecodeOptions(*decode, decodeOptions);
  app.require_subcommand(0, 1);

  const bool jsonError = WantsJson(argc, argv);
  if (const auto ended = cli::Parse(app, argc, argv, [&](std::string message) {
        return BadInput(std::move(message), jsonError);
      })) {
    return *ended;
  }

  Expected<int> status = 0;
  if (decode->parsed()) {
    for (const CLI::Option *option : topBootOptions) {
      if (option->count() != 0) return BadInput("decode takes no boot options (" + option->get_name() + ")", json);
    }
    decodeOptions.json = decodeOptions.json || json;
    status = decode::RunDecode(decodeOptions, "peisim");
  } else if (print->parsed()) {
    status = Print(bootFlags, level, format, printArguments, allowMissing, json);
  } else if (assertion->parsed()) {
    status = Assert(bootFlags, file, line, expression, json);
  } else {
    status = BootOnly(bootFlags, json);
  }
  return status ? *status : BadInput(status.error(), json || jsonError);
}

}  // namespace

int main(int argc, char **argv) { return Main(argc, argv); }
