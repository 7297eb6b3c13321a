// peisim-decode: the decode command alone, for machines that have the
// decoder but not the emulator. The same options and output as
// `peisim decode`.
#include "Tools/CommandLine/CommandLine.h"
#include "Tools/decode/DecodeCommand.h"

int main(int argc, char **argv) {
  cli::Command app{"Decodes status-code captures: console logs with records, peisim JSON, JSON lines, bare hex records.",
               "peisim-decode"};
  cli::Setup(app, "");
  decode::DecodeOptions options;
  decode::AddDecodeOptions(app, options, "peisim-decode");
  const bool json = cli::Given(argc, argv, "--json");
  const auto badInput = [&](const std::string &message) { return decode::BadInput("peisim-decode", message, json); };
  if (const auto ended = cli::Parse(app, argc, argv, badInput)) return *ended;
  return decode::RunDecode(options, "peisim-decode");
}
