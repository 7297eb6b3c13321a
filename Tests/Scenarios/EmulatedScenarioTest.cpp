// The scenario table on the shipped image, emulated. Each run must give the
// expected results and reproduce the host run's transcript byte for byte.
#include "Emulator/EmulatedEngine.h"
#include "Tests/Scenarios/ScenarioChecks.h"

namespace scenarios {
namespace {

class EmulatedScenarioTest : public ::testing::TestWithParam<size_t> {
 protected:
  static void SetUpTestSuite() {
    auto image = pe::Load(DEBUG_LEVEL_PEI_IMAGE);
    ASSERT_TRUE(image.ok()) << image.error();
    auto engine = emu::EmulatedEngine::Create(*image);
    ASSERT_TRUE(engine.ok()) << engine.error();
    engine_ = std::move(*engine).release();
  }
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
  }
  // One engine for the whole table: every boot starts from a reset machine.
  static emu::EmulatedEngine *engine_;
};
emu::EmulatedEngine *EmulatedScenarioTest::engine_ = nullptr;

TEST_P(EmulatedScenarioTest, MatchesTheExpectedResultsAndTheHostRun) {
  ASSERT_NE(engine_, nullptr);
  const Scenario &scenario = All()[GetParam()];
  const Outcome outcome = scenarios::Run(*engine_, scenario);
  ASSERT_FALSE(engine_->LastFault()) << engine_->LastFault()->Describe();
  ExpectOutcome(scenario, outcome);
  const std::string host = ReadFile(TranscriptPath(scenario.name));
  ASSERT_FALSE(host.empty()) << "no host transcript at " << TranscriptPath(scenario.name);
  EXPECT_EQ(outcome.transcript, host);
}

INSTANTIATE_TEST_SUITE_P(Table, EmulatedScenarioTest, ::testing::Range<size_t>(0, All().size()), ScenarioName);

}  // namespace
}  // namespace scenarios
