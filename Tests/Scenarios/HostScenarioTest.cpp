// The scenario table on the module's sources built -m32. Each run's
// transcript is kept for the emulated run of the same table.
#include "Tests/Scenarios/ScenarioChecks.h"
#include "HostEngine/HostEngine.h"

namespace scenarios {
namespace {

class HostScenarioTest : public ::testing::TestWithParam<size_t> {};

TEST_P(HostScenarioTest, GivesTheExpectedResults) {
  const Scenario &scenario = All()[GetParam()];
  sim::HostEngine engine;
  const Outcome outcome = scenarios::Run(engine, scenario);
  ExpectOutcome(scenario, outcome);
  std::ofstream(TranscriptPath(scenario.name)) << outcome.transcript;
}

INSTANTIATE_TEST_SUITE_P(Table, HostScenarioTest, ::testing::Range<size_t>(0, All().size()), ScenarioName);

}  // namespace
}  // namespace scenarios
