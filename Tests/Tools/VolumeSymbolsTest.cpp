// A volume run names the module's code as a run of the image file does:
// the build's debug file beside the volume, linked for the image's own
// base, describes the copy the volume holds, fixed up where it runs.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>

#include "Tests/Tools/RunPeisim.h"

namespace {

using nlohmann::json;
using peisimtest::Has;
using peisimtest::Peisim;
using peisimtest::ReadText;
using peisimtest::ScratchDir;

const std::string Volume = std::string("--fv ") + DEBUG_LEVEL_PEI_FV;

std::string Named(const json &location) {
  if (location.is_null()) return "<nowhere>";
  return location.value("symbol", "<no symbol>") + " at " + location.value("offset", "?");
}

// The trace's events of one kind, each by the location key names.
std::vector<std::string> Events(const json &run, const std::string &event, const std::string &key) {
  std::vector<std::string> named;
  for (const json &call : run["calls"]) {
    if (call["event"] == event) named.push_back(Named(call.value(key, json::object()).value("location", json())));
  }
  return named;
}

TEST(VolumeSymbols, AVolumeRunNamesTheSourceFunctionsABareRunNames) {
  using Where = std::function<std::vector<std::string>(const json &)>;
  const struct {
    const char *what;
    std::string arguments;
    Where where;
    const char *names;  // a name that only the debug file gives
  } cases[] = {
      {"the trace's functions", "--trace", [](const json &run) { return Events(run, "enter", "function"); },
       "OnReadOnlyVariable2Installed at"},
      {"the trace's call sites", "--trace --inject create-hob=EFI_OUT_OF_RESOURCES",
       [](const json &run) { return Events(run, "service", "call_site"); }, "OnReadOnlyVariable2Installed+0x"},
      {"a fault's site", "print --allow-missing-args 0x40 %d",
       [](const json &run) { return std::vector{Named(run["fault"]["eip_location"])}; }, "SendDebugRecord+0x"},
      {"a fault's callers", "print --allow-missing-args 0x40 %d",
       [](const json &run) {
         std::vector<std::string> named;
         for (const json &word : run["fault"]["callers"]) named.push_back(Named(word["location"]));
         return named;
       },
       "CurrentDebugLevelMask+0x"},
  };
  for (const auto &c : cases) {
    const auto bare = Peisim("--json " + c.arguments, false), volume = Peisim(Volume + " --json " + c.arguments, false);
    ASSERT_EQ(bare.status, volume.status) << c.what << ": " << volume.out;
    const std::vector<std::string> fromImage = c.where(json::parse(bare.out));
    const std::vector<std::string> fromVolume = c.where(json::parse(volume.out));
    EXPECT_EQ(fromVolume, fromImage) << c.what;
    const auto named = [&](const std::string &location) { return Has(location, c.names); };
    EXPECT_TRUE(std::any_of(fromVolume.begin(), fromVolume.end(), named)) << c.what << ": no " << c.names;
  }
}

// The tracefile of a volume run is the bare run's: the same lines of the
// module's own source, run or not.
TEST(VolumeSymbols, CoverageOfAVolumeRunHasTheModulesSourceLines) {
  const ScratchDir scratch;
  const std::string bare = scratch / "bare.drcov", volume = scratch / "volume.drcov";
  ASSERT_EQ(Peisim("--coverage " + bare).status, 0);
  const auto run = Peisim(Volume + " --coverage " + volume);
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(Has(run.out, "in " + volume + ".info\n")) << run.out;
  const std::string tracefile = ReadText(volume + ".info");
  EXPECT_TRUE(Has(tracefile, "SF:" + std::filesystem::canonical(DEBUG_LEVEL_PEI_SOURCE).string() + "\n")) << tracefile;
  EXPECT_TRUE(Has(tracefile, "FNDA:1,OnReadOnlyVariable2Installed\n")) << tracefile;
  EXPECT_EQ(tracefile, ReadText(bare + ".info"));
}

}  // namespace
