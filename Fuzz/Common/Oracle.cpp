/*
 * Runs one fuzzed scenario on an engine and holds the result against the reference model.
 * RunScenario resets the platform, replays the scenario's steps and gathers what the platform
 * recorded into an Outcome. RequireAsPredicted then has Predict work out the same Outcome from the
 * scenario and, if the two differ, prints where they part to stderr and aborts. The run must come
 * first: the print arguments include guest addresses known only once the strings are placed, and
 * Predict needs those words.
 */
#include "Fuzz/Common/Oracle.h"

#include <cstdio>
#include <cstdlib>

#include "SimPlatform/Boot.h"
#include "SimPlatform/LibraryCall.h"
#include "Support/Utf16.h"

namespace fuzzing {
namespace {

// Options not copied here keep their defaults, because RunScenario injects the service statuses
// and installs the PPIs itself, at the moments the scenario names.
sim::PlatformSetup SetupFor(const Scenario &scenario) {
  sim::BootOptions options;
  options.efiDebug = scenario.efiDebug;
  options.servicesPointer = scenario.servicesPointer;
  options.hobMemorySize = scenario.hobMemorySize;
  return sim::SetupFor(options);
}

void Apply(sim::Foundation &platform, const PlatformStep &step) {
  switch (step.kind) {
    case PlatformStep::Kind::Install: platform.InstallVariablePpi(step.instance); break;
    case PlatformStep::Kind::Reinstall: platform.ReinstallVariablePpi(step.instance); break;
    case PlatformStep::Kind::SetVariable:
      platform.SetVariable(step.instance, sim::Variable{u"EFIDebug", sim::DebugLevelVariableGuid, 0x7, step.bytes});
      break;
    // Matches by name alone, whatever the GUID; with no such variable the list stays as it is.
    case PlatformStep::Kind::DeleteVariable: std::erase_if(platform.Variables(step.instance), [](auto &v) {
        return v.name == u"EFIDebug";
      });
      break;
  }
}

// A NUL-terminated guest string; null stays null.
uint32_t Place(sim::Foundation &platform, const GuestText &text) {
  if (!text) return 0;
  const uint32_t at = sim::PlaceString(platform, *text);
  // Address 0 already stands for an absent string, so a failed placement must not pass for one. An
  // empty string is still placed and has an address of its own.
  Require(at != 0, "a string does not fit in guest memory");
  return at;
}

uint32_t PlaceBytes(sim::Foundation &platform, const Bytes &bytes) {
  const uint32_t at = platform.Place(bytes);
  Require(at != 0, "an argument does not fit in guest memory");
  return at;
}

// Places all three arguments whether or not a word uses them, so words of the same kind share one
// address. The result keeps the order of call.words, with each address in place of its kind.
std::vector<uint32_t> PlacePrintArguments(sim::Foundation &platform, const PrintCall &call) {
  Bytes ascii(call.asciiText.begin(), call.asciiText.end());
  ascii.push_back(0);
  const uint32_t asciiAt = PlaceBytes(platform, ascii);
  const uint32_t utf16At = PlaceBytes(platform, support::Utf16StringBytes(call.utf16Text));
  const uint32_t guidAt = PlaceBytes(platform, Bytes(call.guid.begin(), call.guid.end()));
  std::vector<uint32_t> words;
  for (const ArgumentWord &word : call.words) {
    switch (word.kind) {
      case ArgumentWord::Kind::Number: words.push_back(word.number); break;
      case ArgumentWord::Kind::AsciiString: words.push_back(asciiAt); break;
      case ArgumentWord::Kind::Utf16String: words.push_back(utf16At); break;
      case ArgumentWord::Kind::Guid: words.push_back(guidAt); break;
    }
  }
  return words;
}

void PrintBytes(const char *label, const Bytes &bytes) {
  fprintf(stderr, "    %s (%zu):", label, bytes.size());
  // Prints 32 bytes a line and stops at 256: a 300-byte record gives eight full lines and then "
  // ...", while the label still says 300.
  for (size_t i = 0; i < bytes.size() && i < 256; ++i) fprintf(stderr, "%s%02x", i % 32 == 0 ? "\n      " : " ", bytes[i]);
  fprintf(stderr, "%s\n", bytes.size() > 256 ? " ..." : "");
}

void PrintStatuses(const char *label, const std::vector<std::optional<uint32_t>> &statuses) {
  fprintf(stderr, "  %s:", label);
  for (const auto &status : statuses) {
    if (status) {
      fprintf(stderr, " 0x%08x", *status);
    } else {
      fprintf(stderr, " (none)");
    }
  }
  fprintf(stderr, "\n");
}

void PrintCode(const char *label, const StatusCode &code) {
  fprintf(stderr, "    %s: type 0x%08x value 0x%08x instance %u caller %s\n", label, code.type, code.value,
          code.instance, code.callerId ? "set" : "none");
  PrintBytes("data", code.data);
}

// Reports both sizes, then only the first index where the lists differ or one has ended. With 3
// predicted and 2 observed items whose first two agree, it prints index 2 with the predicted item
// alone.
template <typename Item, typename Printer>
void ExplainFirstDifference(const char *what, const std::vector<Item> &predicted, const std::vector<Item> &observed,
                            Printer print) {
  if (predicted == observed) return;
  fprintf(stderr, "  %ss: predicted %zu, observed %zu\n", what, predicted.size(), observed.size());
  for (size_t i = 0; i < std::max(predicted.size(), observed.size()); ++i) {
    if (i < predicted.size() && i < observed.size() && predicted[i] == observed[i]) continue;
    fprintf(stderr, "  %s %zu:\n", what, i);
    if (i < predicted.size()) print("predicted", predicted[i]);
    if (i < observed.size()) print("observed ", observed[i]);
    return;
  }
}

// Where the run and the model part, for the fuzzer's crash report.
void Explain(const Outcome &predicted, const Outcome &observed) {
  fprintf(stderr, "fuzz oracle: the run departs from the reference model\n");
  if (predicted.entry != observed.entry) {
    // A missing status prints as 0x00000000, so "(none)" tells an observed one from a real status
    // of 0.
    fprintf(stderr, "  entry status: predicted 0x%08x, observed %s0x%08x\n", predicted.entry.value_or(0),
            observed.entry ? "" : "(none) ", observed.entry.value_or(0));
  }
  if (predicted.notifications != observed.notifications) {
    PrintStatuses("callback statuses predicted", predicted.notifications);
    PrintStatuses("callback statuses observed ", observed.notifications);
  }
  ExplainFirstDifference("HOB", predicted.hobs, observed.hobs,
                         [](const char *label, const Bytes &hob) { PrintBytes(label, hob); });
  ExplainFirstDifference("status code", predicted.codes, observed.codes, PrintCode);
  if (predicted.halted != observed.halted) {
    fprintf(stderr, "  halted: predicted %d, observed %d\n", predicted.halted, observed.halted);
  }
}

}  // namespace

Observed RunScenario(sim::Engine &engine, const Scenario &scenario) {
  sim::Foundation &platform = engine.Platform();
  // The outcome below takes every record the platform holds, so a run on a reused engine has to
  // start from a reset platform. The statuses are injected after the reset and before the first
  // install, so that they are in place for the whole boot.
  platform.Reset(SetupFor(scenario));
  engine.BeginBoot();
  for (auto [service, status] : scenario.inject) platform.Inject(service, status);

  Observed observed;
  for (unsigned instance : scenario.installedBeforeDispatch) platform.InstallVariablePpi(instance);
  observed.outcome.entry = platform.Dispatch(engine.EntryPoint());
  for (const PlatformStep &step : scenario.afterDispatch) Apply(platform, step);

  if (scenario.print) {
    // Word 0 is the level, word 1 the format's address, and the arguments follow from word 2. Only
    // the arguments are kept in printWords.
    std::vector<uint32_t> words{scenario.print->level, Place(platform, scenario.print->format)};
    observed.printWords = PlacePrintArguments(platform, *scenario.print);
    words.insert(words.end(), observed.printWords.begin(), observed.printWords.end());
    platform.CallGuest(engine.RoutineAddress(sim::Routine::DebugPrint), words);
  }
  if (scenario.assertion) {
    const AssertCall &call = *scenario.assertion;
    // An absent file name or description reaches the guest as address 0.
    const uint32_t words[] = {Place(platform, call.fileName), call.line, Place(platform, call.description)};
    platform.CallGuest(engine.RoutineAddress(sim::Routine::DebugAssert), words);
  }

  for (const sim::NotificationRecord &notification : platform.Notifications()) {
    observed.outcome.notifications.push_back(notification.status);
  }
  observed.outcome.hobs = platform.AddedHobs();
  for (const sim::StatusCodeRecord &code : platform.StatusCodes()) {
    // Such a record cannot be compared with a predicted one, so it counts as a failure by itself.
    Require(!code.unreadable, "the platform could not read a status code's caller id or data");
    observed.outcome.codes.push_back({code.type, code.value, code.instance, code.callerId, code.data});
  }
  // A halt is not a failure here; it is compared with the prediction like the rest of the outcome.
  observed.outcome.halted = platform.Halted();
  return observed;
}

// Observed must come from running this same scenario, since its printWords feed the prediction.
// The explanation is printed before the abort, which libFuzzer reports as a crash of this input.
void RequireAsPredicted(const Scenario &scenario, const Observed &observed) {
  const Outcome predicted = Predict(scenario, observed.printWords);
  if (predicted == observed.outcome) return;
  Explain(predicted, observed.outcome);
  abort();
}

}  // namespace fuzzing
