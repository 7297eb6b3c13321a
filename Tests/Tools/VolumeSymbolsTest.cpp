// A volume run names the module's code as a run of the image file does:
// the build's debug file beside the volume, linked for the image's own
// base, describes the copy the volume holds, fixed up where it runs.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>

#include "Tests/Tools/RunPeisim.h"

namespace {

using nlohmann::json;
using peisimtest::Has;
using peisimtest::Peisim;
using peisimtest::ReadText;
using peisimtest::ScratchDir;

const std::string Volume = std::string("--fv ") + DEBUG_LEVEL_PEI_FV;

// A location as "symbol at offset"; a null or missing field shows as such,
// so that a case that names less shows the difference.
std::string Named(const json &location) {
  if (!location.is_object()) return "<nowhere>";
  const auto field = [&](const char *key, const char *none) {
    const auto at = location.find(key);
    return at != location.end() && at->is_string() ? at->get<std::string>() : std::string(none);
  };
  return field("symbol", "<no symbol>") + " at " + field("offset", "?");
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

// With no debug file beside the volume, a module that is the run's image,
// rebased where it lies in PE32 or TE form, is named from that image's
// debug file: the trace names what a run of the image file names. So it is
// with that debug file beside a TE volume too.
TEST(VolumeSymbols, TheRunsImageInAVolumeIsNamedFromItsOwnDebugFile) {
  const ScratchDir scratch;
  const std::string alone = scratch / "alone.fv", te = scratch / "te.fv", ffs = scratch / "te.ffs";
  const std::string beside = scratch / "beside.fv";
  std::filesystem::copy_file(DEBUG_LEVEL_PEI_FV, alone);
  const std::string make = std::string(FVTOOL) + " ffs " + DEBUG_LEVEL_PEI_IMAGE + " -o " + ffs +
                           " --guid ModuleFileGuid --type PEIM --depex 'TRUE END' --te && " + FVTOOL + " build -o " + te +
                           " --address 0xfff80000 " + ffs + " >/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  std::filesystem::copy_file(te, beside);
  std::filesystem::copy_file(std::filesystem::path(DEBUG_LEVEL_PEI_IMAGE).replace_extension(".debug"),
                             scratch / "beside.debug");
  const auto bare = Peisim("--json --trace", false);
  ASSERT_EQ(bare.status, 0) << bare.out;
  const json fromImage = json::parse(bare.out);
  for (const std::string &volume : {alone, te + " --fv-address 0xfff80000", beside + " --fv-address 0xfff80000"}) {
    const auto run = Peisim("--fv " + volume + " --json --trace", false);
    ASSERT_EQ(run.status, 0) << volume << ": " << run.out;
    const json fromVolume = json::parse(run.out);
    EXPECT_EQ(Events(fromVolume, "enter", "function"), Events(fromImage, "enter", "function")) << volume;
    EXPECT_EQ(Events(fromVolume, "service", "call_site"), Events(fromImage, "service", "call_site")) << volume;
    const auto sites = Events(fromVolume, "service", "call_site");
    EXPECT_TRUE(std::any_of(sites.begin(), sites.end(), [](const std::string &site) {
      return Has(site, "OnReadOnlyVariable2Installed+0x");
    })) << volume;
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

// A volume of a PEIM that is not the run's image takes the debug file
// beside the volume: one that describes the PEIM, in PE32 or TE form and
// rebased where it lies, names what a run of the PEIM's image file names;
// one that cannot serve leaves the run as it was, with the image's
// exports, and the symbols line
// and the coverage line each say why, on one line, naming it a debug file.
// A path with a line break is shown escaped, on its line.
TEST(VolumeSymbols, TheDebugFileBesideAVolumeServesOrSaysWhyNot) {
  const ScratchDir scratch;
  const std::filesystem::path memoryDebug = std::filesystem::path(TEST_MEMORYPEIM).replace_extension(".debug");
  // A volume of the memory test PEIM in dir (in the form options name),
  // and v.debug beside it.
  const auto volumeIn = [&](const std::filesystem::path &dir, const std::string &options = "") {
    std::filesystem::create_directories(dir);
    const std::string make = std::string(FVTOOL) + " build -o '" + (dir / "v.fv").string() + "' " + TEST_MEMORYPEIM +
                             ",guid=a1000000-0000-4000-8000-000000000009,name=Memory" + options + " >/dev/null";
    EXPECT_EQ(std::system(make.c_str()), 0) << make;
    return dir / "v.debug";
  };
  const auto copy = [](const std::filesystem::path &from, const std::filesystem::path &to, size_t bytes) {
    const std::string all = ReadText(from);
    std::ofstream(to, std::ios::binary) << all.substr(0, std::min(bytes, all.size()));
  };

  const auto bare = Peisim("--image " + std::string(TEST_MEMORYPEIM) + " --json --trace", false);
  // The PEIM's image as it is, and in its TE form, which keeps its
  // sections but no export table.
  for (const auto &[form, options] : {std::pair{"pe32", ""}, std::pair{"te", ",te"}}) {
    const std::filesystem::path broken = scratch / (std::string(form) + "line\nbreak");
    copy(memoryDebug, volumeIn(broken, options), SIZE_MAX);
    const auto served = Peisim("--fv '" + (broken / "v.fv").string() + "' --json --trace", false);
    ASSERT_EQ(served.status, bare.status) << form << ": " << served.out;
    const auto sites = Events(json::parse(served.out), "service", "call_site");
    EXPECT_EQ(sites, Events(json::parse(bare.out), "service", "call_site")) << form;
    const auto named = [](const std::string &site) { return Has(site, "PeimEntry+0x"); };
    EXPECT_TRUE(std::any_of(sites.begin(), sites.end(), named)) << form;
    const auto text = Peisim("--fv '" + (broken / "v.fv").string() + "' --trace", false);
    const std::string shown = scratch / (std::string(form) + "line\\x0abreak/v.debug");
    EXPECT_TRUE(Has(text.out, "symbols: the image's exports and " + shown + "\n")) << form << ": " << text.out;
  }

  const struct {
    const char *what;
    std::function<void(const std::filesystem::path &)> make;  // the debug file, beside the volume
    std::string after, ends;  // what the line says right after the debug file's path, and at its end
  } cases[] = {
      {"directory", [](const std::filesystem::path &at) { std::filesystem::create_directory(at); },
       "' is a directory, not a file", ""},
      {"fifo", [](const std::filesystem::path &at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); },
       "' is not a regular file", ""},
      {"empty", [&](const std::filesystem::path &at) { copy(memoryDebug, at, 0); }, "': not a PE image", ""},
      {"truncated", [&](const std::filesystem::path &at) { copy(memoryDebug, at, 3000); }, "': section '",
       "' lies outside the file"},
      {"another", [&](const std::filesystem::path &at) {
         copy(std::filesystem::path(DEBUG_LEVEL_PEI_IMAGE).replace_extension(".debug"), at, SIZE_MAX);
       },
       " does not describe this image: ", ""},
  };
  for (const auto &c : cases) {
    const std::filesystem::path dir = scratch / c.what;
    c.make(volumeIn(dir));
    const auto run = Peisim("--fv " + (dir / "v.fv").string() + " --trace --coverage " + (dir / "c.drcov").string(), false);
    ASSERT_EQ(run.status, bare.status) << c.what << ": " << run.out;
    const size_t symbols = run.out.find("symbols: ");
    ASSERT_NE(symbols, std::string::npos) << run.out;
    const std::string line = run.out.substr(symbols, run.out.find('\n', symbols) - symbols);
    EXPECT_TRUE(line.starts_with("symbols: the image's exports only; ")) << c.what << ": " << line;
    EXPECT_TRUE(Has(line, (dir / "v.debug").string() + c.after)) << c.what << ": " << line;
    EXPECT_TRUE(line.ends_with(c.ends)) << c.what << ": " << line;
    EXPECT_EQ(Has(line, "debug file '"), c.after.starts_with("' is")) << c.what << ": " << line;
    const std::string why = line.substr(std::string("symbols: the image's exports only; ").size());
    EXPECT_TRUE(Has(run.out, "c.drcov (no line information: " + why + ")\n")) << c.what << ": " << run.out;
  }
}

// A TE module's code is the PE32 image's: the fault report of a volume of
// the device test PEIM, whose port read the platform refuses, marks the
// same possible return addresses in TE form as in PE32 form.
TEST(VolumeSymbols, AFaultInATeModuleFindsItsCode) {
  const ScratchDir scratch;
  std::vector<std::vector<std::string>> marked;
  for (const std::string options : {"", ",te"}) {
    const std::string volume = scratch / ("v" + std::to_string(marked.size()) + ".fv");
    const std::string make = std::string(FVTOOL) + " build -o " + volume + " " + TEST_DEVICEPEIM +
                             ",guid=a1000000-0000-4000-8000-00000000000a,name=Device" + options + " >/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    const auto run = Peisim("--fv " + volume + " --json", false);
    const json report = json::parse(run.out);
    ASSERT_TRUE(report["fault"].is_object()) << options << ": " << run.out;
    marked.emplace_back();
    for (const json &word : report["fault"]["stack"]) {
      if (word["return_address"] == true) marked.back().push_back(Named(word["location"]));
    }
    EXPECT_FALSE(marked.back().empty()) << options << ": " << run.out;
  }
  EXPECT_EQ(marked[1], marked[0]);
}

}  // namespace
