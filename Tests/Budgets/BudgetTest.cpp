// The shipped image within its budgets: every cost figure peisim-bench
// prints, measured on the emulated CPU, against its line in Tools/bench/budgets.txt.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "PeImage/PeImage.h"
#include "Tools/bench/Budgets.h"
#include "Tools/bench/Figures.h"

namespace {

class Budgets : public testing::Test {
 protected:
  void SetUp() override {
    auto loaded = pe::Load(DEBUG_LEVEL_PEI_IMAGE);
    ASSERT_TRUE(loaded) << loaded.error();
    image = std::move(*loaded);
    auto engine = emu::EmulatedEngine::Create(image);
    ASSERT_TRUE(engine) << engine.error();
    auto measured = figures::MeasurePaths(**engine);
    ASSERT_TRUE(measured) << measured.error();
    paths = std::move(*measured);
  }
  pe::Image image;
  std::vector<figures::PathFigures> paths;
};

TEST_F(Budgets, EveryFigureWithinItsBudget) {
  auto read = figures::ReadBudgets(BUDGETS_FILE);
  ASSERT_TRUE(read) << read.error();
  std::map<std::string, uint64_t> budgets = std::move(*read);
  for (const figures::Figure &figure : figures::Named(image.file.size(), paths)) {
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

// The buffers a path names as live at its deepest point are on the stack
// then: a path whose stack is smaller than them names a buffer whose frame
// had already returned (or not yet been entered).
TEST_F(Budgets, StackHoldsTheBuffersLiveAtItsPeak) {
  for (const figures::PathFigures &path : paths) {
    EXPECT_GE(path.stackBytes, path.bufferBytes) << path.name << ": " << path.buffers;
  }
}

}  // namespace
