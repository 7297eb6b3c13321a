// The one translation unit that compiles against CLI11.
#include "Tools/CommandLine/CommandLine.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>

#include "Support/Text.h"

namespace cli {

Option &Option::Required() {
  option_->required();
  return *this;
}

Option &Option::Excludes(const Option &other) {
  option_->excludes(other.option_);
  return *this;
}

Option &Option::Needs(const Option &other) {
  option_->needs(other.option_);
  return *this;
}

Option &Option::ShowDefault() {
  option_->capture_default_str();
  return *this;
}

Option &Option::ValueText(const std::string &text) {
  option_->option_text(text);
  return *this;
}

Option &Option::OneValueEach() {
  option_->allow_extra_args(false);
  return *this;
}

template <typename T>
Option &Option::Range(T min, T max) {
  option_->check(CLI::Range(min, max));
  return *this;
}

template <typename T>
Option &Option::OneOf(const std::vector<T> &values) {
  option_->check(CLI::IsMember(values));
  return *this;
}

size_t Option::Count() const { return option_->count(); }

std::string Option::Name() const { return option_->get_name(); }

Command::Command(const std::string &description, const std::string &name)
    : owned_(std::make_unique<CLI::App>(description, name)), app_(owned_.get()), name_(name) {}

Command::Command(CLI::App *app, const std::string &name) : app_(app), name_(name) {}

Command::~Command() = default;

Command &Command::Subcommand(const std::string &name, const std::string &description) {
  subcommands_.push_back(std::unique_ptr<Command>(new Command(app_->add_subcommand(name, description), name)));
  return *subcommands_.back();
}

void Command::RequireSubcommands(size_t min, size_t max) { app_->require_subcommand(min, max); }

template <typename T>
Option Command::Add(const std::string &name, T &into, const std::string &description) {
  return Option(app_->add_option(name, into, description));
}

Option Command::Flag(const std::string &name, bool &into, const std::string &description) {
  return Option(app_->add_flag(name, into, description));
}

bool Command::Given() const { return app_->parsed(); }

// The value types the tools read; each is a conversion and a check CLI11
// compiles here, once.
template Option Command::Add(const std::string &, std::string &, const std::string &);
template Option Command::Add(const std::string &, std::vector<std::string> &, const std::string &);
template Option Command::Add(const std::string &, std::optional<std::string> &, const std::string &);
template Option Command::Add(const std::string &, int &, const std::string &);
template Option Command::Add(const std::string &, unsigned &, const std::string &);
template Option Command::Add(const std::string &, std::optional<unsigned> &, const std::string &);
template Option Command::Add(const std::string &, uint64_t &, const std::string &);
template Option Command::Add(const std::string &, std::optional<uint64_t> &, const std::string &);
template Option &Option::Range(int, int);
template Option &Option::Range(unsigned, unsigned);
template Option &Option::Range(uint64_t, uint64_t);
template Option &Option::OneOf(const std::vector<std::string> &);
template Option &Option::OneOf(const std::vector<unsigned> &);

void Footer(Command &command, const std::string &finding, const std::string &note,
            const std::vector<Example> &examples) {
  std::string footer = "Exit status: 0 when all is well, ";
  if (!finding.empty()) footer += "1 " + finding + ", ";
  footer += "2 for bad input or a run that cannot start (one line on stderr).";
  if (!note.empty()) footer += " " + note;
  if (!examples.empty()) footer += "\n\nExamples:";
  for (const Example &example : examples) footer += "\n  " + example.command + "\n      " + example.what;
  command.App().footer(footer);
}

void Setup(Command &app, const std::string &finding, const std::string &note, const std::vector<Example> &examples) {
  app.App().set_version_flag("--version", app.Name() + " " PROJECT_VERSION);
  Footer(app, finding, note, examples);
}

namespace {

// The command whose line the parser was reading: the program, then each
// command word it took ("peisim decode"), whose --help is the one to read.
std::string CommandName(const CLI::App &app) {
  std::string name = app.get_name();
  for (const CLI::App *command = &app; !command->get_subcommands().empty();) {
    command = command->get_subcommands().front();
    name += " " + command->get_name();
  }
  return name;
}

// What the line left over that the command it reached takes no part of,
// as CLI11's own error names it. CLI11 checks the values and what is
// required before what is left over, so "imagecheck --bogus" would be told
// IMAGE is required: an unknown option or a word too many is the fault to
// name first, whatever else the line lacks.
std::optional<CLI::ExtrasError> LeftOver(const CLI::App &app) {
  for (const CLI::App *command = &app;; command = command->get_subcommands().front()) {
    if (!command->get_allow_extras() && !command->get_prefix_command() && command->remaining_size() != 0) {
      // ExtrasError joins its words last first, as CLI11 keeps the words
      // still to read; what is left over is in the line's order.
      std::vector<std::string> words = command->remaining();
      std::reverse(words.begin(), words.end());
      return CLI::ExtrasError(command->get_name(), words);
    }
    if (command->get_subcommands().empty()) return std::nullopt;
  }
}

// The one line that tells what the parser refused and which help to read.
std::string Refused(const CLI::App &app, const CLI::ParseError &error) {
  constexpr size_t MaxParserMessage = 240;
  const std::optional<CLI::ExtrasError> leftOver = LeftOver(app);
  const std::string message = leftOver ? leftOver->what() : error.what();
  return support::OneLine(message, MaxParserMessage) + " (see " + CommandName(app) + " --help)";
}

}  // namespace

std::optional<int> Parse(Command &command, int argc, char **argv, const std::function<int(std::string)> &badInput) {
  CLI::App &app = command.App();
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &) {
    std::fputs(app.help().c_str(), stdout);
    return ExitOk;
  } catch (const CLI::CallForAllHelp &) {
    std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), stdout);
    return ExitOk;
  } catch (const CLI::CallForVersion &) {
    std::printf("%s\n", app.version().c_str());
    return ExitOk;
  } catch (const CLI::ParseError &error) {
    return badInput(Refused(app, error));
  }
  return std::nullopt;
}

std::string Refusal(Command &command, const std::vector<std::string> &words) {
  CLI::App &app = command.App();
  std::vector<std::string> args(words.rbegin(), words.rend());  // CLI11 takes its vector last word first
  try {
    app.parse(args);
  } catch (const CLI::ParseError &error) {
    return Refused(app, error);
  }
  return "";
}

bool Given(int argc, char **argv, std::string_view flag) {
  for (int index = 1; index < argc; ++index) {
    if (argv[index] == flag) return true;
  }
  return false;
}

int BadInput(const std::string &program, const std::string &message) {
  std::fprintf(stderr, "%s: %s\n", program.c_str(), support::OneLine(message, MaxMessageBytes).c_str());
  return ExitBadInput;
}

}  // namespace cli
