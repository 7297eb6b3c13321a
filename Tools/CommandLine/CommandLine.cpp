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
    return badInput(support::OneLine(error.what(), MaxParserMessage) + " (see " + CommandName(app) + " --help)");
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
