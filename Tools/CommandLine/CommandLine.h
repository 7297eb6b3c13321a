// The command line every tool shares: --help and --version printed on
// stdout with status 0, and one exit contract. A line the parser rejects or
// input the tool cannot use is one short line on stderr and status 2.
//
// A declarative surface over CLI11: commands, options, flags, positional
// arguments, subcommands and the checks the parser makes. Only
// CommandLine.cpp compiles against CLI11, whose headers take seconds to
// compile in every file that includes them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Tools/CommandLine/ExitStatus.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace cli {

// An option, flag or positional argument of a command: a handle to what the
// command owns, valid as long as the command is. The types Command::Add and
// Range take are those CommandLine.cpp compiles them for.
class Option {
 public:
  explicit Option(CLI::Option *option) : option_(option) {}

  // The line must give it.
  Option &Required();
  // The line may not give both; the parser's message names them.
  Option &Excludes(const Option &other);
  // The line may give this only with other.
  Option &Needs(const Option &other);
  // --help shows the value it holds before parsing as its default.
  Option &ShowDefault();
  // --help names the value TEXT instead of its type.
  Option &ValueText(const std::string &text);
  // A vector option takes one value each time it is given, so that a
  // positional argument after it is not taken as its second value.
  Option &OneValueEach();
  // Values outside [min, max] (of the type the option holds) are refused.
  template <typename T>
  Option &Range(T min, T max);
  // Only these values are taken.
  template <typename T>
  Option &OneOf(const std::vector<T> &values);

  // How often the line gave it; its name as the parser's messages give it.
  size_t Count() const;
  std::string Name() const;

 private:
  CLI::Option *option_;
};

// A program, or one of its subcommands: the options it takes and what its
// --help says.
class Command {
 public:
  // The program: its --help starts with description.
  Command(const std::string &description, const std::string &name);
  ~Command();
  Command(const Command &) = delete;
  Command &operator=(const Command &) = delete;

  // A subcommand, with its own options and --help; owned by this command.
  Command &Subcommand(const std::string &name, const std::string &description);
  // The line must give between min and max subcommands (max 0: any number).
  void RequireSubcommands(size_t min, size_t max);

  // An option "--name" (or "-o,--output"), or a positional argument when
  // name has no dash, read into into. A vector takes every value given.
  template <typename T>
  Option Add(const std::string &name, T &into, const std::string &description);
  // A flag: into is true when the line gives it.
  Option Flag(const std::string &name, bool &into, const std::string &description);

  // Whether the line gave this subcommand (the program: whether it parsed).
  bool Given() const;
  const std::string &Name() const { return name_; }

  // The parser underneath, for the routines below.
  CLI::App &App() const { return *app_; }

 private:
  Command(CLI::App *app, const std::string &name);

  std::unique_ptr<CLI::App> owned_;  // the program's; a subcommand's is its parent's
  CLI::App *app_;
  std::string name_;
  std::vector<std::unique_ptr<Command>> subcommands_;
};

// A command line and what it shows, for the examples of --help.
struct Example {
  std::string command;
  std::string what;
};

// Gives command (a tool, or one of its subcommands) the footer of its
// --help: its exit statuses, where finding says when it exits 1 (empty: it
// never does) and note what else it says of its exits, then examples.
void Footer(Command &command, const std::string &finding, const std::string &note = "",
            const std::vector<Example> &examples = {});

// Gives app `--version` ("NAME VERSION") and the footer above.
void Setup(Command &app, const std::string &finding, const std::string &note = "",
           const std::vector<Example> &examples = {});

// Parses the command line. Help and --version are printed here and end the
// run with 0; a line the parser rejects ends it through badInput with the
// parser's message cut to one short line and the help to read, that of the
// command the line gave ("see peisim decode --help"). Empty when the run
// goes on.
std::optional<int> Parse(Command &app, int argc, char **argv, const std::function<int(std::string)> &badInput);

// Parses words, the arguments after the program's name, printing nothing:
// the message Parse would give badInput for a line it rejects, or empty.
std::string Refusal(Command &app, const std::vector<std::string> &words);

// Whether flag is among the arguments, found without the parser, so that
// even a line the parser rejects gets its error in the form flag asks for.
bool Given(int argc, char **argv, std::string_view flag);

// Longest error line; the parser's own messages can echo a whole value.
inline constexpr size_t MaxMessageBytes = 300;

// "PROGRAM: message" on stderr, on one line of at most MaxMessageBytes in
// the printable rendering; returns ExitBadInput.
int BadInput(const std::string &program, const std::string &message);

}  // namespace cli
