// The bounded ASCII string length.
#include "Library/BaseLib.h"
#include "Tests/Module/ModuleFixture.h"

namespace moduletest {
namespace {

// Each string is followed by more characters after its NUL, so that a scan
// that misses the NUL shows as a longer length and reports.
TEST_F(ModuleTest, AsciiStrLenReportsEveryCharacterPastTheLimit) {
  BootWithEfiDebug(std::nullopt);
  const Assertion limit{"MdePkg/Override/Library/BaseLib/String", 1225, "((BOOLEAN)(0==1))"};
  const struct {
    size_t length;
    size_t reports;
  } cases[] = {{0, 0}, {1, 0}, {1000000, 0}, {1000001, 0}, {1000002, 1}, {1000003, 2}};
  for (const auto &c : cases) {
    Platform().Reset(sim::PlatformSetup{});
    const std::string text = std::string(c.length, 'q') + '\0' + "tail";
    EXPECT_EQ(AsciiStrLen(text.c_str()), c.length);
    EXPECT_EQ(Assertions(), std::vector<Assertion>(c.reports, limit)) << c.length;
  }
}

// Placed in guest memory, as the platform's tools and fuzzers place them:
// strings past the scratch area go to the bulk area.
TEST_F(ModuleTest, StringsPastTheScratchAreaArePlacedWhole) {
  for (const size_t length : {size_t(0x2001), size_t(1000003)}) {
    BootWithEfiDebug(std::nullopt);
    const uint32_t text = sim::PlaceString(Platform(), std::string(length, 'q'));
    ASSERT_NE(text, 0u);
    const uint32_t words[] = {text};
    EXPECT_EQ(Platform().CallGuest(engine_.RoutineAddress(sim::Routine::AsciiStrLen), words), length);
  }
  EXPECT_EQ(sim::PlaceString(Platform(), std::string(size_t(8) << 20, 'q')), 0u);  // no room anywhere
}

}  // namespace
}  // namespace moduletest
