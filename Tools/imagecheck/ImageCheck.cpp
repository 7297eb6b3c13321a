// imagecheck: holds a PE32 image to the rules for a PEIM that runs in place
// from flash, and to its size budget (by default the image_bytes line of
// the budgets file beside the image).
#include <cstdio>
#include <string>

#include "Tools/bench/Budgets.h"
#include "Tools/CommandLine/CommandLine.h"
#include "Tools/imagecheck/ImageRules.h"
#include "Support/File.h"
#include "Support/Text.h"

namespace {

// A budgets file without the line is an error, not a budget of 0, because 0 would make every
// non-empty image look too large. An error from reading the file is handed on to the caller as it
// is.
support::Expected<uint64_t> SizeBudget(const std::string &budgetsFile) {
  SUPPORT_TRY_ASSIGN(const auto budgets, figures::ReadBudgets(budgetsFile));
  const auto size = budgets.find("image_bytes");
  if (size == budgets.end()) return support::Fail(budgetsFile + ": no image_bytes line");
  return size->second;
}

int Main(int argc, char **argv) {
  cli::Command app{"Checks a PE32 image against the rules for a PEIM that runs in place from flash.", "imagecheck"};
  cli::Setup(app, "when the image breaks a rule (each broken rule one line on stderr)",
             "Rules: IA-32 PE32; no writable section; each section at the file offset of its RVA (it runs where it "
             "lies); no imports; base relocations kept; the image's routines exported and its entry point; at most "
             "MAX_BYTES bytes.");
  std::string imagePath;
  uint64_t maxBytes = 0;
  std::string budgetsFile = support::BesideExecutable({IMAGECHECK_BUDGETS_FROM_INSTALL, IMAGECHECK_BUDGETS_FROM_BUILD});
  app.Add("IMAGE", imagePath, "the PE32 image to check").Required();
  // The handle is kept for two uses: --budgets excludes it, and its count tells later whether a
  // budget was typed.
  const cli::Option budget = app.Add("MAX_BYTES", maxBytes, "its size budget in bytes, decimal or 0x hex");
  app.Add("--budgets", budgetsFile, "the budgets file whose image_bytes line is the size budget without MAX_BYTES")
      .ValueText("FILE")
      .ShowDefault()
      .Excludes(budget);
  const auto badInput = [](const std::string &message) { return cli::BadInput("imagecheck", message); };
  if (const auto ended = cli::Parse(app, argc, argv, badInput)) return *ended;

  // Asks for the count and not for maxBytes == 0, so a typed 0 is held to as a real budget. The
  // budgets file is read only in this case, so a run with MAX_BYTES works without one.
  if (budget.Count() == 0) {
    const auto fromFile = SizeBudget(budgetsFile);
    if (!fromFile) return badInput(fromFile.error());
    maxBytes = *fromFile;
  }
  const auto image = pe::Load(imagePath);
  if (!image) return badInput(image.error());
  // A path may contain line breaks; escaping them keeps each message to one line.
  const std::string path = support::Printable(imagePath, support::LineBreaks::Escape);
  // All broken rules are collected before any is printed, so one run shows the whole list. A size
  // equal to the budget passes: with 4096, an image of 4096 bytes keeps the rule and one of 4097
  // breaks it.
  const auto broken = imagecheck::BrokenRules(*image, maxBytes);
  for (const std::string &rule : broken) std::fprintf(stderr, "imagecheck: %s: %s\n", path.c_str(), rule.c_str());
  // Broken rules have their own exit status, apart from that of an image or budget that could not
  // be read. The summary on stdout appears only when the list is empty.
  if (!broken.empty()) return cli::ExitFinding;
  std::printf("imagecheck: %s: %zu bytes (budget %llu), %zu sections, %zu relocations, entry RVA 0x%x: ok\n",
              path.c_str(), image->file.size(), static_cast<unsigned long long>(maxBytes), image->sections.size(),
              image->relocations.size(), image->entryRva);
  return cli::ExitOk;
}

}  // namespace

int main(int argc, char **argv) { return Main(argc, argv); }
