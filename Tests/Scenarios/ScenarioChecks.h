// The checks every engine's scenario run makes, and where the host run
// leaves its transcripts for the emulated run to compare against.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Tests/Scenarios/Scenarios.h"

namespace scenarios {

inline void ExpectOutcome(const Scenario &scenario, const Outcome &outcome) {
  const Expected &expected = scenario.expected;
  EXPECT_EQ(outcome.entry, expected.entry);
  EXPECT_EQ(outcome.notifications, expected.notifications);
  EXPECT_EQ(outcome.hobData, expected.hobData);
  EXPECT_EQ(outcome.codes, expected.codes);
  EXPECT_EQ(outcome.transcript.find("halted"), std::string::npos) << outcome.transcript;
}

// SCENARIO_TRANSCRIPTS names the folder the test command gives both runs.
inline std::string TranscriptPath(const std::string &name) {
  const char *folder = std::getenv("SCENARIO_TRANSCRIPTS");
  return std::string(folder != nullptr ? folder : ".") + "/" + name + ".txt";
}

inline std::string ReadFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string ScenarioName(const ::testing::TestParamInfo<size_t> &info) { return All()[info.param].name; }

}  // namespace scenarios
