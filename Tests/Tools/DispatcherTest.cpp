// The dispatcher's passes on a platform of the test's own: which PEIMs each
// pass runs and leaves waiting, what never runs, and that what it tells as
// it goes is what it records.
#include <gtest/gtest.h>

#include <set>

#include "FirmwareVolume/Depex.h"
#include "Tools/peisim/Dispatcher.h"

namespace {

using peisim::DispatchNote;

const support::Guid X = *support::ParseGuid("11111111-0000-4000-8000-000000000001");
const support::Guid Y = *support::ParseGuid("11111111-0000-4000-8000-000000000002");

peisim::Peim Make(const std::string &name, const std::string &depex, const std::string &notRunnable = "") {
  peisim::Peim peim;
  peim.name = name;
  if (!depex.empty()) peim.depex = *fv::ParseDepexText(depex);
  peim.notRunnable = notRunnable;
  return peim;
}

// A platform whose PPIs are a set; running "InstallsX" installs X.
struct FakePlatform {
  std::set<support::Guid> installed;
  std::vector<std::string> ran, notes;
  peisim::DispatchTarget Target() {
    return {[this](const support::Guid &guid) { return installed.contains(guid); },
            [this](const peisim::Peim &peim) -> std::optional<uint32_t> {
              ran.push_back(peim.name);
              if (peim.name == "InstallsX") installed.insert(X);
              return 0;
            },
            [] { return false; },
            [this](const DispatchNote &note) {
              const char *kinds[] = {"pass", "dispatch", "waiting"};
              notes.push_back(std::string(kinds[int(note.kind)]) + " " + std::to_string(note.pass) +
                              (note.kind == DispatchNote::Kind::Pass ? "" : " " + std::to_string(note.peim)));
            }};
  }
};

std::vector<std::string> Names(const std::vector<peisim::Peim> &peims, const std::vector<peisim::WaitingPeim> &list) {
  std::vector<std::string> names;
  for (const auto &peim : list) names.push_back(peims[peim.peim].name + ": " + peim.falseTerm);
  return names;
}

TEST(Dispatcher, PassesRunWhatHoldsUntilOneRunsNothing) {
  const std::string pushX = "PUSH 11111111-0000-4000-8000-000000000001", pushY = "PUSH 11111111-0000-4000-8000-000000000002";
  const std::vector<peisim::Peim> peims = {
      Make("NeedsX", pushX + " END"),
      Make("InstallsX", ""),  // no dependency section: TRUE
      Make("NeedsY", pushY + " END"),
      Make("After", "AFTER 11111111-0000-4000-8000-000000000001 END"),
      Make("Packed", "TRUE END", "no PE32 or TE image it can run"),
  };
  peisim::Dispatcher dispatcher(peims);
  FakePlatform platform;
  const auto target = platform.Target();
  dispatcher.Run(target);
  const std::vector<std::string> stillWaiting = {"NeedsY: " + pushY,
                                                 "After: AFTER is not an opcode of a PEI dependency expression",
                                                 "Packed: no PE32 or TE image it can run"};
  auto record = dispatcher.Record(target);
  EXPECT_EQ(platform.ran, (std::vector<std::string>{"InstallsX", "NeedsX"}));
  ASSERT_EQ(record.passes.size(), 3u);
  std::vector<std::string> first = {"NeedsX: " + pushX};
  first.insert(first.end(), stillWaiting.begin(), stillWaiting.end());
  EXPECT_EQ(Names(peims, record.passes[0].waiting), first);
  EXPECT_EQ(Names(peims, record.passes[1].waiting), stillWaiting);
  EXPECT_TRUE(record.passes[2].dispatched.empty());  // shown once, for what it left waiting
  EXPECT_EQ(Names(peims, record.neverRan), stillWaiting);
  EXPECT_EQ(platform.notes, (std::vector<std::string>{"pass 1", "dispatch 1 1", "waiting 1 0", "waiting 1 2", "waiting 1 3",
                                                      "waiting 1 4", "pass 2", "dispatch 2 0", "waiting 2 2", "waiting 2 3",
                                                      "waiting 2 4", "pass 3", "waiting 3 2", "waiting 3 3", "waiting 3 4"}));

  // Called again once the platform installs a PPI of its own, it goes on
  // with what waits; a pass that runs nothing after one that ran nothing is
  // neither recorded nor told.
  platform.notes.clear();
  dispatcher.Run(target);
  EXPECT_TRUE(platform.notes.empty());
  platform.installed.insert(Y);
  dispatcher.Run(target);
  record = dispatcher.Record(target);
  EXPECT_EQ(platform.ran.back(), "NeedsY");
  EXPECT_EQ(record.passes.size(), 5u);
  EXPECT_EQ(platform.notes, (std::vector<std::string>{"pass 4", "dispatch 4 2", "waiting 4 3", "waiting 4 4", "pass 5",
                                                      "waiting 5 3", "waiting 5 4"}));
  EXPECT_EQ(Names(peims, record.neverRan), (std::vector<std::string>(stillWaiting.begin() + 1, stillWaiting.end())));
}

}  // namespace
