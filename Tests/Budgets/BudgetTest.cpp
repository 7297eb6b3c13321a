// The shipped image within its budgets: every cost figure peisim-bench
// prints, measured on the emulated CPU, against its line in Tools/bench/budgets.txt.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "PeImage/PeImage.h"
#include "Tools/bench/Figures.h"

namespace {

// name -> budget, one "name value" line each; '#' starts a comment line.
std::map<std::string, uint64_t> ReadBudgets(const std::string &path) {
  std::map<std::string, uint64_t> budgets;
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name;
    uint64_t value = 0;
    std::string rest;
    if (!(fields >> name >> value) || (fields >> rest) || !budgets.emplace(name, value).second) {
      ADD_FAILURE() << path << ":" << number << ": not a \"name value\" line of its own: " << line;
    }
  }
  return budgets;
}

TEST(Budgets, EveryFigureWithinItsBudget) {
  auto image = pe::Load(DEBUG_LEVEL_PEI_IMAGE);
  ASSERT_TRUE(image) << image.error();
  auto engine = emu::EmulatedEngine::Create(*image);
  ASSERT_TRUE(engine) << engine.error();
  auto paths = figures::MeasurePaths(**engine);
  ASSERT_TRUE(paths) << paths.error();

  std::map<std::string, uint64_t> budgets = ReadBudgets(BUDGETS_FILE);
  for (const figures::Figure &figure : figures::Named(image->file.size(), *paths)) {
    const auto budget = budgets.find(figure.name);
    if (budget == budgets.end()) {
      ADD_FAILURE() << figure.name << ": " << figure.value << " has no budget in " << BUDGETS_FILE;
      continue;
    }
    EXPECT_LE(figure.value, budget->second)
        << figure.name << ": " << figure.value << " is over its budget of " << budget->second;
    budgets.erase(budget);
  }
  for (const auto &[name, value] : budgets) ADD_FAILURE() << BUDGETS_FILE << " names no figure: " << name;
}

}  // namespace
