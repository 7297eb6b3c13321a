// peisim-decode: the decode command alone, for machines that have the
// decoder but not the emulator. The same options and output as
// `peisim decode`.
//
// Exit status: 0 when every source was read, 2 for bad input (one line on
// stderr).
#include <cstdio>

#include "DecodeCommand.h"
#include "Support/Text.h"

int main(int argc, char **argv) {
  CLI::App app{"Decodes status-code captures: console logs with records, peisim JSON, JSON lines, hex lines.",
               "peisim-decode"};
  app.footer("Exit status: 0 when every source was read, 2 for bad input (one line on stderr).");
  app.set_version_flag("--version", "peisim-decode " PROJECT_VERSION);
  decode::DecodeOptions options;
  decode::AddDecodeOptions(app, options);
  const auto badInput = [](std::string message) {
    std::fprintf(stderr, "peisim-decode: %s\n", support::Printable(message, support::LineBreaks::Escape).c_str());
    return 2;
  };
  if (const auto ended = decode::ParseCommandLine(app, argc, argv, badInput)) return *ended;
  const auto status = decode::RunDecode(options, "peisim-decode");
  return status ? *status : badInput(status.error());
}
