#include "Tools/CommandLine/CommandLine.h"

#include <cstdio>

#include "Support/Text.h"

namespace cli {

void Footer(CLI::App &command, const std::string &finding, const std::string &note,
            const std::vector<Example> &examples) {
  std::string footer = "Exit status: 0 when all is well, ";
  if (!finding.empty()) footer += "1 " + finding + ", ";
  footer += "2 for bad input or a run that cannot start (one line on stderr).";
  if (!note.empty()) footer += " " + note;
  if (!examples.empty()) footer += "\n\nExamples:";
  for (const Example &example : examples) footer += "\n  " + example.command + "\n      " + example.what;
  command.footer(footer);
}

void Setup(CLI::App &app, const std::string &finding, const std::string &note, const std::vector<Example> &examples) {
  app.set_version_flag("--version", app.get_name() + " " PROJECT_VERSION);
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
      return CLI::ExtrasError(command->get_name(), command->remaining());
    }
    if (command->get_subcommands().empty()) return std::nullopt;
  }
}

}  // namespace

std::optional<int> Parse(CLI::App &app, int argc, char **argv, const std::function<int(std::string)> &badInput) {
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
    constexpr size_t MaxParserMessage = 240;
    const std::optional<CLI::ExtrasError> leftOver = LeftOver(app);
    const std::string message = leftOver ? leftOver->what() : error.what();
    return badInput(support::OneLine(message, MaxParserMessage) + " (see " + CommandName(app) + " --help)");
  }
  return std::nullopt;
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
