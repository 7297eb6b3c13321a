// The firmware kit routines: what they do, and that they do nothing unsafe
// once one of their assertions has fired.
#include "Library/BaseLib.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/HobLib.h"
#include "Library/PeiServicesTablePointerLib.h"
#include "Library/ReportStatusCodeLib.h"
#include "Tests/Module/ModuleFixture.h"
#include "Tests/Common/EfiStatusValues.h"

namespace moduletest {
namespace {

class KitTest : public ModuleTest {
 protected:
  // With the variable missing, the boot leaves no HOB and no status code behind, so the tests can
  // count both from zero. The default mask then applies, which lets the kit's own error messages
  // through.
  void SetUp() override { BootWithEfiDebug(std::nullopt); }
};

TEST_F(KitTest, CopyMemHandlesOverlapInBothDirections) {
  // With {0, 2, 6} the result must be "0101234589abcdef"; a plain forward copy would reread its
  // own output and give "0101010189abcdef". The reversed pairs catch a copy that always runs
  // backward. No case goes past the 16 characters, so the NUL stays in place.
  const struct {
    size_t from, to, length;
  } cases[] = {{0, 2, 6}, {2, 0, 6}, {0, 0, 8}, {1, 5, 0}, {0, 8, 8},
               // whole words and a byte tail of each length, overlapping by less than a word
               {0, 1, 15}, {1, 0, 15}, {0, 3, 13}, {3, 0, 13}, {1, 2, 14}, {2, 1, 14}};
  for (const auto &c : cases) {
    char buffer[17] = "0123456789abcdef";
    std::string expected(buffer);
    // The expected text comes from the standard memmove, which is defined for overlapping ranges.
    std::memmove(&expected[c.to], &expected[c.from], c.length);
    EXPECT_EQ(CopyMem(buffer + c.to, buffer + c.from, c.length), buffer + c.to);
    EXPECT_EQ(std::string(buffer), expected) << c.from << "->" << c.to << " x" << c.length;
  }
  EXPECT_TRUE(Codes().empty());
}

// Ranges at the top of the address space, which this -m32 process cannot
// touch: each copies nothing, and reports each check it breaks.
TEST_F(KitTest, CopyMemAtTheTopOfMemoryReportsEachBrokenCheckAndCopiesNothing) {
  const std::string path = "MdePkg/Library/BaseMemoryLibRepStr/CopyMemWrapper";
  const Assertion destination{path, 56, "(Length - 1) <= (0xFFFFFFFF - (UINTN)DestinationBuffer)"};
  const Assertion source{path, 57, "(Length - 1) <= (0xFFFFFFFF - (UINTN)SourceBuffer)"};
  char buffer[8] = "abcdefg";
  // From 0xFFFFFFF0 there are 0xF bytes left above the first. Length 0x10 gives 0xF and just fits,
  // ending on the last address, while 0x20 gives 0x1F and breaks the check.
  void *const top = reinterpret_cast<void *>(uintptr_t(0xFFFFFFF0u));
  const struct {
    const char *name;
    void *to;
    const void *from;
    UINTN length;
    std::vector<Assertion> reports;
  } cases[] = {
      {"DestinationPastTheTop", top, buffer, 0x20, {destination}},
      {"SourcePastTheTop", buffer, top, 0x20, {source}},
      {"SameRangeEndingAtTheTop", top, top, 0x10, {}},
      {"SameRangePastTheTop", top, top, 0x20, {destination, source}},
  };
  for (const auto &c : cases) {
    // Clears the status codes of the case before, so that the assertions read below belong to this
    // case alone.
    Platform().Reset(sim::PlatformSetup{});
    // The destination is returned even when the copy is refused, so the return value does not tell
    // a caller whether anything was copied.
    EXPECT_EQ(CopyMem(c.to, c.from, c.length), c.to) << c.name;
    EXPECT_EQ(Assertions(), c.reports) << c.name;
  }
  EXPECT_EQ(std::string(buffer), "abcdefg");
}

TEST_F(KitTest, ReportStatusCodeExFillsTheHeaderAndItsDefaults) {
  const uint8_t data[3] = {7, 8, 9};
  const EFI_GUID caller = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  const EFI_GUID type = {0xAABBCCDD, 0xEEFF, 0x1122, {1, 2, 3, 4, 5, 6, 7, 8}};
  // The three calls cover null GUIDs with data, given GUIDs with data, and no data at all. Their
  // type, value and instance all differ, so records cannot be mistaken for one another.
  EXPECT_EQ(ReportStatusCodeEx(1, 2, 3, nullptr, nullptr, data, 3), 0u);
  EXPECT_EQ(ReportStatusCodeEx(4, 5, 6, &caller, &type, data, 3), 0u);
  EXPECT_EQ(ReportStatusCodeEx(7, 8, 9, nullptr, nullptr, nullptr, 0), 0u);
  ASSERT_EQ(Codes().size(), 3u);

  // 20 header bytes and 3 of data. The header holds its own size at 0, the data size at 2 and the
  // type GUID at 4. A null type becomes SpecificDataGuid and a null caller the module's own GUID.
  Bytes first(23, 0);
  first[0] = 20, first[2] = 3;
  std::memcpy(&first[4], SpecificDataGuid.data(), 16);
  first[20] = 7, first[21] = 8, first[22] = 9;
  EXPECT_EQ(Codes()[0].data, first);
  EXPECT_EQ(Codes()[0].callerId, ModuleGuid);
  EXPECT_EQ((std::array{Codes()[0].type, Codes()[0].value, Codes()[0].instance}), (std::array{1u, 2u, 3u}));

  // The GUIDs are compared as the raw 16 bytes of the structure, so a field stored in another byte
  // order would show.
  EXPECT_EQ(GuidAt(Codes()[1].data, 4), GuidAt(Bytes(reinterpret_cast<const uint8_t *>(&type),
                                                     reinterpret_cast<const uint8_t *>(&type) + 16), 0));
  EXPECT_EQ(Codes()[1].callerId, GuidAt(Bytes(reinterpret_cast<const uint8_t *>(&caller),
                                              reinterpret_cast<const uint8_t *>(&caller) + 16), 0));
  // A code without data is still sent with its header, which is then the whole of its data.
  EXPECT_EQ(Codes()[2].data.size(), 20u);
}

TEST_F(KitTest, ReportStatusCodeExRefusesInconsistentData) {
  const uint8_t data[1] = {1};
  // A null pointer with a size and a pointer with size 0 are both contradictions. Each is reported
  // by its own assertion, and the code itself is not sent.
  EXPECT_EQ(ReportStatusCodeEx(1, 2, 0, nullptr, nullptr, nullptr, 4), teststatus::InvalidParameter);
  EXPECT_EQ(ReportStatusCodeEx(1, 2, 0, nullptr, nullptr, data, 0), teststatus::InvalidParameter);
  const std::string path = "MdeModulePkg/Library/PeiReportStatusCodeLib/ReportStatusCodeLib";
  EXPECT_EQ(Assertions(),
            (std::vector<Assertion>{{path, 466, "!((ExtendedData == ((void *) 0)) && (ExtendedDataSize != 0))"},
                                    {path, 470, "!((ExtendedData != ((void *) 0)) && (ExtendedDataSize == 0))"}}));
  EXPECT_EQ(Codes().size(), 2u);  // the two assertions, nothing else
}

TEST_F(KitTest, ReportStatusCodeExSendsAtMost492BytesOfData) {
  // One byte more than the limit, so that the refused call also names memory that really exists.
  std::vector<uint8_t> data(493, 0x5A);
  EXPECT_EQ(ReportStatusCodeEx(1, 2, 0, nullptr, nullptr, data.data(), 492), 0u);
  EXPECT_EQ(ReportStatusCodeEx(1, 2, 0, nullptr, nullptr, data.data(), 493), teststatus::BadBufferSize);
  ASSERT_EQ(Codes().size(), 2u);
  // The header and the largest data come to 512 bytes together.
  EXPECT_EQ(Codes()[0].data.size(), 20u + 492u);
  EXPECT_EQ(Codes()[1].type, 3u);  // the kit's own message instead of the code
  EXPECT_EQ(CStringAt(Codes()[1].data, 120), "Status code extended data is too large to be reported!\n");
  EXPECT_EQ(Le32(Codes()[1].data, 20), 0x80000000u);
}

TEST_F(KitTest, BuildGuidDataHobRefusesMissingData) {
  const EFI_GUID name = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // The missing data is noticed before a HOB is made, so the list is still empty afterwards.
  EXPECT_EQ(BuildGuidDataHob(&name, nullptr, 8), nullptr);
  EXPECT_EQ(Assertions(), (std::vector<Assertion>{
                              {"MdePkg/Library/PeiHobLib/HobLib", 424, "Data != ((void *) 0) || DataLength == 0"}}));
  EXPECT_TRUE(GuidHobs().empty());
  EXPECT_NE(BuildGuidDataHob(&name, nullptr, 0), nullptr);  // an empty HOB is fine
  ASSERT_EQ(GuidHobs().size(), 1u);
  // 8 bytes of HOB header and 16 of GUID, with no data after them.
  EXPECT_EQ(GuidHobs()[0].size(), 24u);
}

TEST_F(KitTest, BuildGuidDataHobReturnsTheDataInTheHob) {
  const EFI_GUID name = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  uint8_t data[5] = {1, 2, 3, 4, 5};
  auto *copy = static_cast<uint8_t *>(BuildGuidDataHob(&name, data, 5));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Bytes(copy, copy + 5), Bytes(data, data + 5));
  ASSERT_EQ(GuidHobs().size(), 1u);
  // The length in the HOB is rounded up: 24 + 5 = 29 becomes 32.
  EXPECT_EQ(GuidHobs()[0].size(), 32u);  // 29 bytes, kept in 8-byte steps
  // With the 24 bytes in front the length would be 0x10010, too large for the 16-bit length field.
  // The refusal must come before any copying, since data holds only 5 bytes.
  EXPECT_EQ(BuildGuidDataHob(&name, data, 0xFFF8), nullptr);  // longer than any HOB
  EXPECT_EQ(Assertions().size(), 1u);
}

TEST_F(KitTest, NullBuffersAreReportedAndLeftAlone) {
  // A refused read gives 0 and a refused write still gives back the value it was passed, so only
  // the assertions tell these results from real ones.
  EXPECT_EQ(ReadUnaligned64(nullptr), 0u);
  EXPECT_EQ(WriteUnaligned64(nullptr, 5), 5u);
  AsmReadIdtr(nullptr);
  EXPECT_EQ(Assertions(), (std::vector<Assertion>{{"MdePkg/Library/BaseLib/Unaligned", 192, "Buffer != ((void *) 0)"},
                                                  {"MdePkg/Library/BaseLib/Unaligned", 219, "Buffer != ((void *) 0)"},
                                                  {"MdePkg/Library/BaseLib/X86ReadIdtr", 37, "Idtr != ((void *) 0)"}}));
  uint8_t bytes[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  // Starting one byte into the array checks a shifted address as well as the order: the byte 1
  // comes first and ends up lowest.
  EXPECT_EQ(ReadUnaligned64(reinterpret_cast<UINT64 *>(bytes + 1)), 0x0807060504030201ull);
}

TEST_F(KitTest, ServicesPointerComesFromBelowTheIdtBase) {
  EXPECT_EQ(uintptr_t(GetPeiServicesTablePointer()), Platform().PeiServices());
  sim::PlatformSetup empty;
  empty.servicesPointer = false;
  // The slot is filled when the platform is set up, so emptying it takes a reset. The lookup then
  // gives null without an assertion, which leaves the check to the caller.
  Platform().Reset(empty);
  EXPECT_EQ(GetPeiServicesTablePointer(), nullptr);
  EXPECT_TRUE(Codes().empty());
}

}  // namespace
}  // namespace moduletest
