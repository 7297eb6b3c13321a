// peisim: boots the shipped DebugLevelPei image on the emulated IA-32 PEI
// platform and shows what it hands on: statuses, HOBs and decoded status codes.
//
// Exit status: 0 on a clean run, 1 when the guest faulted, 2 on bad input.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "Arguments.h"
#include "Decoder/StatusCodeDecoder.h"
#include "Report.h"
#include "Session.h"

#ifndef PEISIM_DEFAULT_IMAGE
#define PEISIM_DEFAULT_IMAGE "DebugLevelPei.efi"
#endif

namespace {

constexpr int ExitFault = 1;
constexpr int ExitBadInput = 2;

struct BadInput {
  std::string message;
};

// The boot options every command takes, as typed.
struct BootFlags {
  std::string image = PEISIM_DEFAULT_IMAGE;
  std::string efiDebug = "4f00008000000000";
  bool noEfiDebug = false;
  std::string ppi = "after";
  unsigned fire = 1;
  std::vector<std::string> inject;
  bool noServicesPointer = false;
  bool json = false;
};

void AddBootOptions(CLI::App &app, BootFlags &flags) {
  app.add_option("--image", flags.image, "PE32 image to boot")->capture_default_str();
  auto *efiDebug = app.add_option("--efidebug", flags.efiDebug, "bytes of the EFIDebug variable, as hex digits")
                       ->capture_default_str();
  app.add_flag("--no-efidebug", flags.noEfiDebug, "boot without an EFIDebug variable")->excludes(efiDebug);
  app.add_option("--ppi", flags.ppi, "when the read-only variable PPI is installed")
      ->check(CLI::IsMember({"before", "after", "never"}))
      ->capture_default_str();
  app.add_option("--fire", flags.fire, "how often the notification fires (the PPI is reinstalled)")
      ->check(CLI::Range(1u, 1000u))
      ->capture_default_str();
  app.add_option("--inject", flags.inject,
                 "SERVICE=STATUS: locate-ppi, get-variable, create-hob, notify-ppi or report-status-code "
                 "answers STATUS (hex or an EFI name)");
  app.add_flag("--no-services-pointer", flags.noServicesPointer, "leave the slot below the IDT base empty");
  app.add_flag("--json", flags.json, "print one JSON object");
}

peisim::Request RequestFrom(const BootFlags &flags) {
  peisim::Request request;
  request.imagePath = flags.image;
  sim::BootOptions &boot = request.boot;
  if (flags.noEfiDebug) {
    boot.efiDebug = {std::nullopt};
  } else {
    auto bytes = peisim::ParseHexBytes(flags.efiDebug);
    if (!bytes) throw BadInput{"--efidebug: " + bytes.error()};
    boot.efiDebug = {*bytes};
  }
  boot.ppi = flags.ppi == "before" ? sim::PpiTiming::Before
             : flags.ppi == "never" ? sim::PpiTiming::Never
                                    : sim::PpiTiming::After;
  boot.fire = flags.fire;
  boot.servicesPointer = !flags.noServicesPointer;
  for (const std::string &text : flags.inject) {
    auto injection = peisim::ParseInjection(text);
    if (!injection) throw BadInput{"--inject: " + injection.error()};
    boot.inject.push_back(*injection);
  }
  return request;
}

int Boot(const peisim::Request &request, bool json) {
  auto report = peisim::Run(request);
  if (!report) throw BadInput{report.error()};
  std::fputs((json ? peisim::RenderJson(*report) : peisim::RenderText(*report)).c_str(), stdout);
  if (report->fault) {
    std::fprintf(stderr, "peisim: guest fault: %s\n", report->fault->description.c_str());
    return ExitFault;
  }
  return 0;
}

int Decode(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw BadInput{"cannot open capture " + path};
  std::stringstream text;
  text << file.rdbuf();
  auto codes = decoder::ParseCapture(text.str());
  if (!codes) throw BadInput{path + ": " + codes.error()};
  for (const auto &code : *codes) {
    std::string line = decoder::Decode(code, nullptr);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    std::printf("%s\n", line.c_str());
  }
  return 0;
}

int Main(int argc, char **argv) {
  CLI::App app{"Boots the DebugLevelPei image on an emulated IA-32 PEI platform and shows what it hands on.", "peisim"};
  // One set of boot flags, taken before or after the command word.
  BootFlags bootFlags;
  AddBootOptions(app, bootFlags);

  auto *print = app.add_subcommand("print", "boot, then call the image's DebugPrint(LEVEL, FORMAT, ARG...)");
  AddBootOptions(*print, bootFlags);
  std::string level, format;
  std::vector<std::string> printArguments;
  print->add_option("LEVEL", level, "error level, decimal or 0x hex")->required();
  print->add_option("FORMAT", format, "format string; \\n, \\r, \\t and \\\\ stand for their characters")->required();
  print->add_option("ARG", printArguments, "u32:N, u64:N, ptr:N, str:TEXT (ASCII) or wstr:TEXT (UTF-16)");

  auto *assertion = app.add_subcommand("assert", "boot, then call the image's DebugAssert(FILE, LINE, EXPRESSION)");
  AddBootOptions(*assertion, bootFlags);
  std::string file, line, expression;
  assertion->add_option("FILE", file, "source file name")->required();
  assertion->add_option("LINE", line, "line number")->required();
  assertion->add_option("EXPRESSION", expression, "expression text")->required();

  auto *decode = app.add_subcommand("decode", "render a capture: peisim --json output, or TYPE VALUE DATA hex lines");
  std::string capture;
  decode->add_option("FILE", capture, "capture file")->required();
  app.require_subcommand(0, 1);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForAllHelp &) {
    std::cout << app.help("", CLI::AppFormatMode::All);
    return 0;
  } catch (const CLI::ParseError &error) {
    std::string message = error.what();
    for (char &c : message) c = c == '\n' ? ' ' : c;
    std::fprintf(stderr, "peisim: %s (see peisim --help)\n", message.c_str());
    return ExitBadInput;
  }

  try {
    if (decode->parsed()) return Decode(capture);
    if (print->parsed()) {
      peisim::Request request = RequestFrom(bootFlags);
      auto number = peisim::ParseNumber(level, 32);
      if (!number) throw BadInput{"LEVEL: " + number.error()};
      peisim::LibraryCall call;
      call.routine = sim::Routine::DebugPrint;
      call.level = uint32_t(*number);
      call.text = peisim::UnescapeFormat(format);
      for (const std::string &text : printArguments) {
        auto argument = peisim::ParseGuestArgument(text);
        if (!argument) throw BadInput{argument.error()};
        call.arguments.push_back(*argument);
      }
      request.call = call;
      return Boot(request, bootFlags.json);
    }
    if (assertion->parsed()) {
      peisim::Request request = RequestFrom(bootFlags);
      auto number = peisim::ParseNumber(line, 32);
      if (!number) throw BadInput{"LINE: " + number.error()};
      request.call = peisim::LibraryCall{sim::Routine::DebugAssert, 0, file, {}, uint32_t(*number), expression};
      return Boot(request, bootFlags.json);
    }
    return Boot(RequestFrom(bootFlags), bootFlags.json);
  } catch (const BadInput &bad) {
    std::fprintf(stderr, "peisim: %s\n", bad.message.c_str());
    return ExitBadInput;
  }
}

}  // namespace

int main(int argc, char **argv) { return Main(argc, argv); }
