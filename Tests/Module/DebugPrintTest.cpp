// Debug message records: the level mask, the size limits and the packing of
// the arguments, checked against the record layout byte for byte.
#include "Library/DebugLib.h"
#include "Tests/Module/ModuleFixture.h"
#include "Tests/Common/EfiStatusValues.h"

namespace moduletest {
namespace {

using sim::PpiTiming;
using sim::Service;

// The status-code data of a debug message: the 20-byte data header, then
// the record: ErrorLevel, 96 bytes of packed arguments, the format with its
// NUL, and the 4 bytes by which TotalSize runs past the NUL.
Bytes DebugData(uint32_t level, const Bytes &arguments, const std::string &format) {
  // The 105 fixed bytes are 4 for the level, 96 for the arguments, 1 for the NUL and the 4 past
  // it. A format of 103 characters therefore gives 208, the size that the longest-format test
  // reads back.
  const size_t total = format.size() + 105;
  // Starting from zeros matters: unused argument space, the NUL and the 4 bytes past it are not
  // written below, so comparing whole records also demands that the module sends zeros there.
  Bytes data(20 + total, 0);
  data[0] = 20;
  data[2] = uint8_t(total), data[3] = uint8_t(total >> 8);
  std::memcpy(&data[4], DebugDataGuid.data(), 16);
  Put32(data, 20, level);
  // The format sits at 24 + 96 = 120 however few arguments there are. Nothing bounds this copy, so
  // a caller may pass at most 96 bytes, as CountingBytes(24) does exactly.
  std::copy(arguments.begin(), arguments.end(), data.begin() + 24);
  std::copy(format.begin(), format.end(), data.begin() + 120);
  return data;
}

// Writes each value low byte first in the width at the same position: Le({0x2222222211111111,
// 0x33333333}, {8, 4}) gives four bytes 0x11, four 0x22 and four 0x33. The widths are walked
// without a bound, so there must be at least one per value.
Bytes Le(std::initializer_list<uint64_t> values, std::initializer_list<int> widths) {
  Bytes bytes;
  auto width = widths.begin();
  for (uint64_t value : values) {
    for (int i = 0; i < *width; ++i) bytes.push_back(uint8_t(value >> (8 * i)));
    ++width;
  }
  return bytes;
}

// Assertions are compared by file, line and expression, so moving the checked statement in
// DebugLib means changing the line number here too.
const Assertion FormatMissing{"Library/PeiDxeDebugLibReportStatusCode/DebugLib", 67, "Format != ((void *) 0)"};
const Assertion ArgumentsOverflow{"Library/PeiDxeDebugLibReportStatusCode/DebugLib", 204,
                                  "(CHAR8 *)BaseListMarker <= FormatString"};

class DebugPrintTest : public ModuleTest {
 protected:
  // The debug records sent, as whole status-code data.
  std::vector<Bytes> Messages() {
    // Assertion records carry another type and are passed over, so a test can count messages and
    // assertions separately. The checks on value, instance and caller run for each message found;
    // they are EXPECTs because an ASSERT cannot be used in a function that returns a value.
    std::vector<Bytes> messages;
    for (const auto &code : Codes()) {
      if (code.type == 3) {
        EXPECT_EQ(code.value, 0x03050000u);
        EXPECT_EQ(code.instance, 0u);
        EXPECT_EQ(code.callerId, ModuleGuid);
        messages.push_back(code.data);
      }
    }
    return messages;
  }
};

struct MaskCase {
  std::string name;
  PpiTiming ppi;
  // No value means that the variable does not exist, which differs from a variable holding zeros:
  // the first leaves the default mask in force, the second silences everything.
  std::optional<Bytes> efiDebug;
  std::vector<sim::Injection> inject;
  uint32_t level;
  bool sent;
  size_t formatLength = 1;
};

class DebugMaskTest : public DebugPrintTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(DebugMaskTest, SendsWhenTheLevelPassesTheMask) {
  const MaskCase &c = GetParam();
  sim::BootOptions options;
  options.efiDebug = {c.efiDebug};
  options.ppi = c.ppi;
  options.inject = c.inject;
  Boot(options);
  // The format is a run of plain letters with no conversion in it, so the call needs no arguments
  // at any length.
  DebugPrint(c.level, std::string(c.formatLength, 'm').c_str());
  EXPECT_EQ(Messages().size(), c.sent ? 1u : 0u);
  EXPECT_TRUE(Assertions().empty());
}

// The mask is the first 4 of the 8 bytes. The other half is filled with the opposite pattern here
// and in MaskAll, so reading the mask from the wrong half would turn the expected result around.
const Bytes Mask10{0x10, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
const Bytes MaskAll{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};

// Every single-bit level against the default mask 0xC000004F, then the
// other cases.
std::vector<MaskCase> MaskCases() {
  std::vector<MaskCase> cases;
  for (unsigned bit = 0; bit < 32; ++bit) {
    // The expected result is worked out from the mask itself: 0xC000004F has bits 0 to 3, 6, 30
    // and 31 set, so 7 of the 32 levels are sent.
    cases.push_back({"DefaultBit" + std::to_string(bit), PpiTiming::Never, std::nullopt, {}, 1u << bit,
                     ((1u << bit) & 0xC000004Fu) != 0});
  }
  // Where a stored mask competes with the default, the level is chosen so that the two disagree.
  // Level 0x80000000 passes the default but not a mask of zeros, so whether the message goes out
  // tells which mask was used. In the same way 0x40000000 shows that a one-byte variable counts as
  // 0x00000010 and is not replaced by the default.
  const MaskCase others[] = {
    MaskCase{"LevelZeroNeverSent", PpiTiming::Before, MaskAll, {}, 0, false},
    MaskCase{"VariableMaskPasses", PpiTiming::Before, Mask10, {}, 0x10, true},
    MaskCase{"VariableMaskBlocks", PpiTiming::Before, Mask10, {}, 0x80000000, false},
    // The mask is little-endian: stored 00 02 00 00 is 0x00000200, not 0x00020000.
    MaskCase{"MaskBytesInStoredOrder", PpiTiming::Before, Bytes{0, 2, 0, 0, 0, 0, 0, 0}, {}, 0x200, true},
    MaskCase{"ZeroMaskSilencesAll", PpiTiming::Before, Bytes(8, 0), {}, 0x80000000, false},
    MaskCase{"ShortVariableZeroFilled", PpiTiming::Before, Bytes{0x10}, {}, 0x40000000, false},
    MaskCase{"MissingVariableDefault", PpiTiming::Before, std::nullopt, {}, 0x80000000, true},
    MaskCase{"TooLargeVariableDefault", PpiTiming::Before, Bytes(9, 0), {}, 0x80000000, true},
    MaskCase{"LocateWarningMeansDefault",
             PpiTiming::Before, Bytes(8, 0), {{Service::LocatePpi, teststatus::WarnStaleData}}, 0x80000000, true},
    MaskCase{"GetVariableWarningKeepsMask",
             PpiTiming::Before, Bytes(8, 0), {{Service::GetVariable, teststatus::WarnStaleData}}, 0x80000000, false},
    MaskCase{"GetVariableErrorMeansDefault",
             PpiTiming::Before, Bytes(8, 0), {{Service::GetVariable, teststatus::DeviceError}}, 0x80000000, true},
    // The length is measured only after the level test: no length assertions.
    MaskCase{"MaskedOutFormatIsNeverMeasured", PpiTiming::Never, std::nullopt, {}, 0x10, false, 1000005},
  };
  cases.insert(cases.end(), std::begin(others), std::end(others));
  return cases;
}

// The case name becomes part of the test name, so it must be unique in the list and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DebugMaskTest, ::testing::ValuesIn(MaskCases()),
                         [](const auto &info) { return info.param.name; });

TEST_F(DebugPrintTest, MaskIsReadAfreshOnEveryMessage) {
  BootWithEfiDebug(Bytes(8, 0));
  DebugPrint(0x2, "a");
  // The zero mask has silenced "a". The new value holds only the 4 mask bytes, and 0x2 & 0x2 lets
  // "b" through without another boot, which a mask kept from the first call would not do.
  Platform().SetVariable(0, {u"EFIDebug", sim::DebugLevelVariableGuid, 7, Bytes{2, 0, 0, 0}});
  DebugPrint(0x2, "b");
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(CStringAt(Messages()[0], 120), "b");
}

TEST_F(DebugPrintTest, NullFormatIsReportedWhateverTheLevel) {
  // The zero mask and level 0 would each be enough to silence a message, so the assertion appears
  // only if the null check comes before the level test.
  BootWithEfiDebug(Bytes(8, 0));
  DebugPrint(0, nullptr);
  EXPECT_EQ(Assertions(), std::vector<Assertion>{FormatMissing});
  EXPECT_TRUE(Messages().empty());
}

TEST_F(DebugPrintTest, FormatOf103CharactersIsTheLongestSent) {
  BootWithEfiDebug(std::nullopt);
  const std::string longest(103, 'x');
  sim::HostEngine::PaintStack();  // the 4 bytes the size runs past the NUL must go out as zero
  DebugPrint(DEBUG_ERROR, longest.c_str());
  // One character more would make the total 209. The message is dropped whole, neither cut short
  // nor reported by an assertion.
  DebugPrint(DEBUG_ERROR, (longest + "y").c_str());
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0], DebugData(0x80000000, {}, longest));
  EXPECT_EQ(Le16(Messages()[0], 2), 208u);
  EXPECT_EQ(Codes().size(), 1u);  // the 104-character format leaves no trace
}

TEST_F(DebugPrintTest, RecordIsExactAndCarriesNoStackBytes) {
  BootWithEfiDebug(std::nullopt);
  sim::HostEngine::PaintStack();
  DebugPrint(DEBUG_ERROR, "%a=%d\n", "name", 7);
  ASSERT_EQ(Messages().size(), 1u);
  const Bytes data = Messages()[0];
  // The string argument travels as its pointer.
  const uint32_t name = Le32(data, 24);
  // The address of the literal is not known beforehand, so its word is taken from the record and
  // put back into the expected bytes. The second word must be 7, and the 88 argument bytes after
  // the two words must be zero in spite of the painted stack.
  EXPECT_EQ(data, DebugData(0x80000000, Le({name, 7}, {4, 4}), "%a=%d\n"));
}

struct PackCase {
  const char *name;
  std::string format;
  // A 64-bit argument takes two words, low half first: the words 1 and 2 are packed as
  // 0x200000001.
  std::vector<uint32_t> words;  // the cdecl argument words passed
  Bytes packed;                 // the record's argument list
};

class DebugPackTest : public DebugPrintTest, public ::testing::WithParamInterface<PackCase> {};

TEST_P(DebugPackTest, PacksWhatTheFormatNames) {
  const PackCase &c = GetParam();
  BootWithEfiDebug(std::nullopt);
  // Words that a case does not give stay zero. The array has room for 26 and the copy below is
  // unchecked, so a longer list in a case would need a larger array and more arguments in the
  // call.
  uint32_t w[26] = {};
  std::copy(c.words.begin(), c.words.end(), w);
  // The same 26 words are passed whatever the format names. Surplus arguments are allowed in a
  // variadic call, and a word that the format does not name must not turn up in the record.
  DebugPrint(DEBUG_ERROR, c.format.c_str(), w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11],
             w[12], w[13], w[14], w[15], w[16], w[17], w[18], w[19], w[20], w[21], w[22], w[23], w[24], w[25]);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0], DebugData(0x80000000, c.packed, c.format));
  EXPECT_TRUE(Assertions().empty());
}

std::vector<uint32_t> Counting(uint32_t count) {
  std::vector<uint32_t> words;
  // The words run 0x22222222, 0x33333333 and so on to 0xFFFFFFFF at i = 14, then 0x11111111 at i =
  // 15. Neighbours differ and none is zero, so a skipped, repeated or swapped word shows. The
  // factor stays within 15, which keeps the product inside 32 bits.
  for (uint32_t i = 1; i <= count; ++i) words.push_back(0x11111111u * (i % 15 + 1));
  return words;
}
Bytes CountingBytes(uint32_t count) {
  Bytes bytes;
  // Two words packed as one 64-bit number give the same bytes as two packed singly, so the cases
  // with 24 short and 12 long conversions share this expectation.
  for (uint32_t word : Counting(count)) {
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(word >> (8 * i)));
  }
  return bytes;
}
std::string Repeat(const std::string &piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

// A conversion that should take nothing is followed by one that takes a word, so a wrong step
// shows in the value: in "%% %u %d" the %d must still get 5. The full-list cases reach exactly 96
// bytes as 24 x 4, 12 x 8, or 23 x 4 plus 4 for the star.
INSTANTIATE_TEST_SUITE_P(
    Cases, DebugPackTest,
    ::testing::Values(
        PackCase{"PlainText", "plain", {1}, {}},
        PackCase{"PercentAndUConsumeNothing", "%% %u %d", {5, 6}, Le({5}, {4})},
        PackCase{"HashIsTheConversion", "%#x %d", {5, 6}, Le({5}, {4})},
        PackCase{"OtherLettersTakeNothing", "%D %A %h %P %u %X", {5, 6}, Le({5}, {4})},
        PackCase{"LongNumbersTakeEight", "%ld %lx %lX %lp", {1, 2, 3, 4, 5, 6, 7, 8},
                 Le({0x200000001, 0x400000003, 0x600000005, 0x800000007}, {8, 8, 8, 8})},
        PackCase{"LongCharAndStringTakeFour", "%lc %ls %La", {1, 2, 3}, Le({1, 2, 3}, {4, 4, 4})},
        // 'l' belongs to its own conversion: the next one packs 4 bytes.
        PackCase{"LongFlagEndsWithItsConversion", "%lx%x", {0x11111111, 0x22222222, 0x33333333, 0x44444444},
                 Le({0x2222222211111111, 0x33333333}, {8, 4})},
        PackCase{"LongCharThenPlainNumber", "%lc%x", {0x41, 0x22222222, 0x33333333}, Le({0x41, 0x22222222}, {4, 4})},
        PackCase{"AllFourByteConversions", "%s%S%a%g%t%c%r%d%x%X%p", Counting(11), CountingBytes(11)},
        PackCase{"StarWidthAndPrecision", "%-*.*x", {1, 2, 3}, Le({1, 2, 3}, {4, 4, 4})},
        PackCase{"FlagsAreSkipped", "% +-09.3d", {4}, Le({4}, {4})},
        PackCase{"TwentyFourFillTheList", Repeat("%x", 24), Counting(24), CountingBytes(24)},
        PackCase{"TwelveLongFillTheList", Repeat("%lx", 12), Counting(24), CountingBytes(24)},
        PackCase{"StarFillsTheList", Repeat("%x", 23) + "%*u", Counting(24), CountingBytes(24)},
        PackCase{"EndsAfterPercent", "abc%", {1}, {}},
        PackCase{"EndsAfterStar", "abc%*", {9, 8}, Le({9}, {4})},
        PackCase{"EndsAfterLong", "abc%l", {1}, {}},
        PackCase{"EndsInWidth", "abc%5", {1}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DebugPrintTest, ArgumentsPastTheListAreReportedAndNothingIsSent) {
  BootWithEfiDebug(std::nullopt);
  const uint32_t w[26] = {};
  // Each format needs more than the 96 bytes of the list: 25 x 4, 12 x 8 + 4, 12 x 8 with a star
  // and a number after it, and 23 x 4 + 8. The last one still has 4 bytes free, but a long number
  // needs 8.
  for (const std::string &format : {Repeat("%x", 25), Repeat("%lx", 12) + "%c", Repeat("%lx", 12) + "%*d",
                                    Repeat("%x", 23) + "%lx"}) {
    DebugPrint(DEBUG_ERROR, format.c_str(), w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11],
               w[12], w[13], w[14], w[15], w[16], w[17], w[18], w[19], w[20], w[21], w[22], w[23], w[24], w[25]);
  }
  EXPECT_TRUE(Messages().empty());
  // One report for each format: in the "%*d" case packing must stop at the star, or the number
  // after it would add a fifth.
  EXPECT_EQ(Assertions(), std::vector<Assertion>(4, ArgumentsOverflow));
}

}  // namespace
}  // namespace moduletest
