// The command line every tool shares: CLI11, --help and --version printed
// on stdout with status 0, and one exit contract. A line the parser rejects
// or input the tool cannot use is one short line on stderr and status 2.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Tools/CommandLine/ExitStatus.h"

namespace cli {

// A command line and what it shows, for the examples of --help.
struct Example {
  std::string command;
  std::string what;
};

// Gives command (a tool, or one of its subcommands) the footer of its
// --help: its exit statuses, where finding says when it exits 1 (empty: it
// never does) and note what else it says of its exits, then examples.
void Footer(CLI::App &command, const std::string &finding, const std::string &note = "",
            const std::vector<Example> &examples = {});

// Gives app `--version` ("NAME VERSION") and the footer above.
void Setup(CLI::App &app, const std::string &finding, const std::string &note = "",
           const std::vector<Example> &examples = {});

// Parses the command line. Help and --version are printed here and end the
// run with 0; a line the parser rejects ends it through badInput with the
// parser's message cut to one short line and the help to read, that of the
// command the line gave ("see peisim decode --help"). Empty when the run
// goes on.
std::optional<int> Parse(CLI::App &app, int argc, char **argv, const std::function<int(std::string)> &badInput);

// Whether flag is among the arguments, found without the parser, so that
// even a line the parser rejects gets its error in the form flag asks for.
bool Given(int argc, char **argv, std::string_view flag);

// Longest error line; CLI11's own messages can echo a whole value.
inline constexpr size_t MaxMessageBytes = 300;

// "PROGRAM: message" on stderr, on one line of at most MaxMessageBytes in
// the printable rendering; returns ExitBadInput.
int BadInput(const std::string &program, const std::string &message);

}  // namespace cli
