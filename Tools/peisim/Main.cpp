// peisim: boots the shipped DebugLevelPei image on the emulated IA-32 PEI
// platform and shows what it hands on: statuses, HOBs and decoded status codes.
//
// Exit status: 0 on a clean run, 1 when the guest faulted, 2 on bad input or
// a run that cannot start (with one line on stderr and, for --json, an
// {"error": ...} document; decode's is one line), 3 when the guest reset
// the system.
#include <cstdio>

#include "Support/File.h"
#include "Support/Text.h"
#include "Tools/CommandLine/CommandLine.h"
#include "Tools/decode/DecodeCommand.h"
#include "Tools/peisim/Arguments.h"
#include "Tools/peisim/BootOptions.h"
#include "Tools/peisim/Report.h"

namespace {

using support::Expected;

// ResetSystem or ResetSystem2 ended the run.
constexpr int ExitReset = 3;

// The image peisim boots when neither the options nor the platform file
// name one: the shipped image beside the tool.
std::string ShippedImage() { return support::BesideExecutable({PEISIM_IMAGE_FROM_INSTALL, PEISIM_IMAGE_FROM_BUILD}); }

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
  return cli::ExitOk;
}

Expected<int> Print(const peisim::BootFlags &flags, const std::string &level, const std::string &format,
                    const std::vector<std::string> &arguments, bool allowMissing, bool json) {
  SUPPORT_TRY_ASSIGN(peisim::Request request, peisim::RequestFrom(flags, ShippedImage()));
  SUPPORT_TRY_ASSIGN(request.call, peisim::ParsePrintCall(level, format, arguments, allowMissing));
  return Boot(request, json);
}

Expected<int> BootOnly(const peisim::BootFlags &flags, bool json) {
  SUPPORT_TRY_ASSIGN(const peisim::Request request, peisim::RequestFrom(flags, ShippedImage()));
  return Boot(request, json);
}

Expected<int> Assert(const peisim::BootFlags &flags, const std::string &file, const std::string &line,
                     const std::string &expression, bool json) {
  SUPPORT_TRY_ASSIGN(peisim::Request request, peisim::RequestFrom(flags, ShippedImage()));
  SUPPORT_TRY_ASSIGN(request.call, peisim::ParseAssertCall(file, line, expression));
  return Boot(request, json);
}

int BadInput(const std::string &message, bool json) {
  if (json) std::fputs(peisim::RenderJsonError(support::OneLine(message, cli::MaxMessageBytes)).c_str(), stdout);
  return cli::BadInput("peisim", message);
}

// The exit statuses of a boot, and of the library call after it; more
// says what else is bad input.
void BootFooter(cli::Command &command, const std::string &more, const std::vector<cli::Example> &examples) {
  cli::Footer(command,
              "when the guest faulted, its run reached a limit or it called a service the platform cannot serve "
              "(the report is printed, with the fault)",
              more +
                  "No debugger within --gdb-wait is a run that cannot start; with --json an error is also an "
                  "{\"error\": ...} document on stdout. Exit status 3 when the guest reset the system with "
                  "ResetSystem or ResetSystem2 (the report names the reset).",
              examples);
}

int Main(int argc, char **argv) {
  cli::Command app{"Boots the DebugLevelPei image on an emulated IA-32 PEI platform and shows what it hands on.", "peisim"};
  cli::Setup(app, "");
  BootFooter(app, "Each command has its own: peisim COMMAND --help. ",
             {{"peisim", "boot on the default platform: the entry point's status, the notification, the HOB it built, the "
                         "status codes it sent"},
              {"peisim --inject create-hob=EFI_OUT_OF_RESOURCES --trace",
               "let CreateHob fail and show every call of the image into the platform"},
              {"peisim --json | jq .hobs", "the run as JSON, read with jq"}});
  // One set of boot flags, taken before or after the command word.
  peisim::BootFlags bootFlags;
  bootFlags.platform = support::BesideExecutable({PEISIM_PLATFORM_FROM_INSTALL, PEISIM_PLATFORM_FROM_BUILD});
  const std::vector<cli::Option> topBootOptions = peisim::AddBootOptions(app, bootFlags);
  bool json = false;
  app.Flag("--json", json, "print JSON instead of text");

  cli::Command &print = app.Subcommand("print", "boot, then call the image's DebugPrint(LEVEL, FORMAT, ARG...)");
  peisim::AddBootOptions(print, bootFlags);
  print.Flag("--json", json, "print JSON instead of text");
  std::string level, format;
  std::vector<std::string> printArguments;
  bool allowMissing = false;
  print.Flag("--allow-missing-args", allowMissing,
                  "run even when FORMAT names more argument bytes than the ARGs give (the module then reads "
                  "whatever lies past them)");
  print.Add("LEVEL", level, "error level, decimal or 0x hex").Required();
  print.Add("FORMAT", format, "format string; \\n, \\r, \\t and \\\\ stand for their characters").Required();
  print.Add("ARG", printArguments, "u32:N, u64:N, ptr:N, str:TEXT (ASCII) or wstr:TEXT (UTF-16)");
  BootFooter(print, "A FORMAT that names more argument bytes than the ARGs give is bad input too. ",
             {{"peisim print 0x40 'hello %d\\n' u32:7", "the debug message DEBUG(0x00000040): hello 7"},
              {"peisim --debug-mask 0x80000004 print 0x40 x", "nothing sent: level 0x00000040 is not in mask 0x80000004"},
              {"peisim --json print 0x80000000 '%a' str:name | jq -c '.status_codes[] | {level, mask, format}'",
               "the record's level, the mask it passed and its format, as JSON"}});

  cli::Command &assertion = app.Subcommand("assert", "boot, then call the image's DebugAssert(FILE, LINE, EXPRESSION)");
  peisim::AddBootOptions(assertion, bootFlags);
  assertion.Flag("--json", json, "print JSON instead of text");
  std::string file, line, expression;
  assertion.Add("FILE", file, "source file name").Required();
  assertion.Add("LINE", line, "line number").Required();
  assertion.Add("EXPRESSION", expression, "expression text").Required();
  BootFooter(assertion, "",
             {{"peisim assert MdePkg/Foo.c 42 'Ptr != NULL'", "the assertion record ASSERT MdePkg/Foo.c(42): Ptr != NULL"},
              {"peisim --trace assert foo.c 1 x", "the call with its strings, among the boot's calls"}});

  cli::Command &decode = app.Subcommand(
      "decode", "decode captures: console logs with records, peisim --json output, JSON lines, bare hex records");
  decode::DecodeOptions decodeOptions;
  decode::AddDecodeOptions(decode, decodeOptions, "peisim decode");
  app.RequireSubcommands(0, 1);

  // Even a line the parser rejects gets its error in JSON when it asks for
  // JSON: decode's one-line object, once the command word was read.
  const bool jsonError = cli::Given(argc, argv, "--json");
  if (const auto ended = cli::Parse(app, argc, argv, [&](std::string message) {
        return decode.Given() ? decode::BadInput("peisim", message, jsonError)
                                : BadInput(std::move(message), jsonError);
      })) {
    return *ended;
  }

  if (decode.Given()) {
    decodeOptions.json = decodeOptions.json || json;
    if (const cli::Option *given = peisim::FirstGiven(topBootOptions)) {
      return decode::BadInput("peisim", "decode takes no boot options (" + given->Name() + ")",
                              decodeOptions.json);
    }
    return decode::RunDecode(decodeOptions, "peisim");
  }
  Expected<int> status = 0;
  if (print.Given()) {
    status = Print(bootFlags, level, format, printArguments, allowMissing, json);
  } else if (assertion.Given()) {
    status = Assert(bootFlags, file, line, expression, json);
  } else {
    status = BootOnly(bootFlags, json);
  }
  return status ? *status : BadInput(status.error(), json || jsonError);
}

}  // namespace

int main(int argc, char **argv) { return Main(argc, argv); }
