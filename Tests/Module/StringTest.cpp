// The bounded ASCII string length.
#include "Library/BaseLib.h"
#include "ModuleFixture.h"

namespace moduletest {
namespace {

TEST_F(ModuleTest, AsciiStrLenReportsEveryCharacterPastTheLimit) {
  BootWithEfiDebug(std::nullopt);
  const Assertion limit{"MdePkg/Override/Library/BaseLib/String", 1225, "((BOOLEAN)(0==1))"};
  const struct {
    size_t length;
    size_t reports;
  } cases[] = {{0, 0}, {1, 0}, {1000001, 0}, {1000002, 1}, {1000003, 2}};
  for (const auto &c : cases) {
    Platform().Reset(sim::PlatformSetup{});
    const std::string text(c.length, 'q');
    EXPECT_EQ(AsciiStrLen(text.c_str()), c.length);
    EXPECT_EQ(Assertions(), std::vector<Assertion>(c.reports, limit)) << c.length;
  }
}

}  // namespace
}  // namespace moduletest
