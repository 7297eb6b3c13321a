// Assertion records: the fit rules for the file name and the description,
// checked against the record layout byte for byte.
#include "Library/DebugLib.h"
#include "Tests/Module/ModuleFixture.h"

namespace moduletest {
namespace {

// The status-code data of an assertion: the 20-byte data header, then the
// record: a zero 20-byte place, LineNumber, two zero fields, the file name
// and the description, each with its NUL.
Bytes AssertData(uint32_t line, const std::string &file, const std::string &description) {
  const size_t size = 32 + file.size() + 1 + description.size() + 1;
  Bytes data(20 + size, 0);
  data[0] = 20;
  data[2] = uint8_t(size);
  std::memcpy(&data[4], SpecificDataGuid.data(), 16);
  Put32(data, 40, line);
  std::copy(file.begin(), file.end(), data.begin() + 52);
  std::copy(description.begin(), description.end(), data.begin() + 52 + file.size() + 1);
  return data;
}

struct FitCase {
  const char *name;
  size_t fileLength;
  size_t descriptionLength;
  size_t keptFile;         // characters of the name kept
  size_t keptDescription;  // characters of the description kept
};

class AssertionFitTest : public ModuleTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(AssertionFitTest, CutsToFitTwoHundredBytes) {
  const FitCase &c = GetParam();
  BootWithEfiDebug(std::nullopt);
  std::string file, description;
  for (size_t i = 0; i < c.fileLength; ++i) file.push_back(char('a' + i % 26));
  for (size_t i = 0; i < c.descriptionLength; ++i) description.push_back(char('A' + i % 26));
  sim::HostEngine::PaintStack();
  DebugAssert(file.c_str(), 0x12345, description.c_str());

  ASSERT_EQ(Codes().size(), 1u);
  const sim::StatusCodeRecord &code = Codes()[0];
  EXPECT_EQ(code.type, 0x90000002u);
  EXPECT_EQ(code.value, 0x03050007u);
  EXPECT_EQ(code.instance, 0u);
  EXPECT_EQ(code.callerId, ModuleGuid);
  EXPECT_EQ(code.data, AssertData(0x12345, file.substr(0, c.keptFile), description.substr(0, c.keptDescription)));
  const bool cut = c.keptFile < c.fileLength || c.keptDescription < c.descriptionLength;
  if (cut) {
    EXPECT_EQ(code.data.size(), 20u + 200u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, AssertionFitTest,
                         ::testing::Values(FitCase{"BothEmpty", 0, 0, 0, 0},
                                           FitCase{"FitsExactly", 10, 156, 10, 156},
                                           FitCase{"DescriptionCut", 10, 157, 10, 156},
                                           FitCase{"LongDescriptionCut", 40, 500, 40, 126},
                                           FitCase{"NameOf166LeavesOnlyTheNul", 166, 5, 166, 0},
                                           FitCase{"NameOf167IsCut", 167, 0, 166, 0},
                                           FitCase{"NameOf200IsCut", 200, 30, 166, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ModuleTest, AssertionReturnsToTheCaller) {
  BootWithEfiDebug(std::nullopt);
  DebugAssert("f", 1, "e");
  DebugAssert("g", 2, "h");
  EXPECT_EQ(Assertions(), (std::vector<Assertion>{{"f", 1, "e"}, {"g", 2, "h"}}));
}

TEST_F(ModuleTest, AssertionWithoutServicesPointerIsDroppedQuietly) {
  sim::BootOptions options;
  options.servicesPointer = false;
  Boot(options);
  DebugAssert("f", 1, "e");
  DebugPrint(DEBUG_ERROR, "m");
  EXPECT_TRUE(Codes().empty());
}

}  // namespace
}  // namespace moduletest
