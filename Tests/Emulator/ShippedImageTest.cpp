// Boots of the image that ships, and calls of its library routines.
#include <gtest/gtest.h>

#include <vector>

#include "Tests/Common/EngineFixture.h"
#include "SimPlatform/Boot.h"
#include "SimPlatform/LibraryCall.h"

namespace {

using emutest::EngineFor;
using emutest::ShippedImage;

// These are the types the status codes of DebugPrint and DebugAssert must carry. The low byte of a
// type gives the kind of code and the top byte an error's severity, so 0x90000002 is an error
// code, 0x02, of severity 0x90.
constexpr uint32_t DebugCode = 0x00000003;
constexpr uint32_t UnrecoveredErrorCode = 0x90000002;

const std::vector<uint8_t> DefaultEfiDebug{0x4f, 0, 0, 0x80, 0, 0, 0, 0};

// Everything one boot hands on, to compare boots with each other.
struct Result {
  // Empty when the entry point did not return, as after a fault; an empty value equals another
  // empty one, so two faulting boots can still compare equal.
  std::optional<uint32_t> entry;
  std::vector<std::optional<uint32_t>> notifications;
  std::vector<std::vector<uint8_t>> hobs;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> codes;
  uint64_t instructions;
  uint32_t stackPeak;
  // The defaulted comparison takes in each member, so a field added to Result is compared between
  // boots without further code.
  bool operator==(const Result &) const = default;
};

Result BootOnce(emu::EmulatedEngine &engine, const sim::BootOptions &options = {}) {
  Result result;
  // The boot has to come first: what is read below is the record this run leaves in the engine and
  // its platform. It is copied into the result, as the next boot replaces it.
  result.entry = sim::Boot(engine, options);
  for (const auto &n : engine.Platform().Notifications()) result.notifications.push_back(n.status);
  result.hobs = engine.Platform().Hobs();
  for (const auto &code : engine.Platform().StatusCodes()) result.codes.emplace_back(code.type, code.data);
  result.instructions = engine.Instructions();
  result.stackPeak = engine.StackPeakBytes();
  return result;
}

TEST(ShippedImage, DefaultBootHandsOnTheDebugLevel) {
  auto engine = EngineFor(ShippedImage());
  ASSERT_TRUE(engine);
  sim::Foundation &platform = engine->Platform();

  EXPECT_EQ(sim::Boot(*engine, {}), 0u);
  EXPECT_FALSE(engine->LastFault());
  ASSERT_EQ(platform.Notifications().size(), 1u);
  EXPECT_EQ(platform.Notifications()[0].status, 0u);
  EXPECT_TRUE(platform.StatusCodes().empty());

  const auto hobs = platform.Hobs();  // PHIT, the GUID HOB, end of list
  // An ASSERT, since hobs[1] and hobs[2] are indexed below.
  ASSERT_EQ(hobs.size(), 3u);
  // The length covers the 8-byte header, the 16-byte GUID and 8 bytes of data: 8 + 16 + 8 = 32, or
  // 0x20. Numbers lie little-endian, so the data reads 0x8000004f and the GUID starts 59d1c24f.
  const std::vector<uint8_t> expected = {
      0x04, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00,  // EFI_HOB_TYPE_GUID_EXTENSION, length 32
      0x4f, 0xc2, 0xd1, 0x59, 0xf1, 0x50, 0x1a, 0x40, 0xb1, 0x01, 0xf3, 0x3e, 0x0d, 0xae, 0xd4, 0x43,
      0x4f, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(hobs[1], expected);
  EXPECT_EQ(hobs[2][0], 0xFF);

  EXPECT_GT(engine->Instructions(), 0u);
  EXPECT_GT(engine->StackPeakBytes(), 12u);  // more than the entry's arguments and return address
  EXPECT_LT(engine->StackPeakBytes(), 0x1000u);
}

TEST(ShippedImage, LibraryRoutinesReportStatusCodes) {
  auto engine = EngineFor(ShippedImage());
  ASSERT_TRUE(engine);
  sim::Foundation &platform = engine->Platform();
  // The routines run on the state this boot leaves. A default boot reports no status code, so the
  // two counted below come from the calls alone.
  ASSERT_EQ(sim::Boot(*engine, {}), 0u);

  // The words are the routine's arguments in order: error level, format, then the values for %a
  // and %x. Strings go into guest memory first, because the guest can only follow 32-bit addresses
  // of its own.
  const std::vector<uint32_t> print = {0x40, sim::PlaceString(platform, "%a is %x\n"),
                                       sim::PlaceString(platform, "answer"), 42};
  // Only the return itself is checked: DebugPrint and DebugAssert yield no value, so what EAX
  // holds means nothing.
  EXPECT_TRUE(platform.CallGuest(engine->RoutineAddress(sim::Routine::DebugPrint), print));
  const std::vector<uint32_t> assertion = {sim::PlaceString(platform, "File.c"), 7,
                                           sim::PlaceString(platform, "x != 0")};
  EXPECT_TRUE(platform.CallGuest(engine->RoutineAddress(sim::Routine::DebugAssert), assertion));
  const std::vector<uint32_t> length = {sim::PlaceString(platform, "seven..")};
  EXPECT_EQ(platform.CallGuest(engine->RoutineAddress(sim::Routine::AsciiStrLen), length), 7u);

  EXPECT_FALSE(engine->LastFault());
  ASSERT_EQ(platform.StatusCodes().size(), 2u);
  EXPECT_EQ(platform.StatusCodes()[0].type, DebugCode);
  EXPECT_EQ(platform.StatusCodes()[1].type, UnrecoveredErrorCode);
  for (const auto &code : platform.StatusCodes()) {
    EXPECT_FALSE(code.unreadable);
    EXPECT_GT(code.data.size(), 20u);  // the EFI_STATUS_CODE_DATA header and more
  }
}

// Strings past the RAM window's scratch area go to the bulk area; the
// image's own AsciiStrLen measures them, reporting each character past
// 1,000,001 from inside the image. More characters follow each NUL, so that
// a scan that misses it shows.
TEST(ShippedImage, AsciiStrLenMeasuresStringsPastTheScratchArea) {
  auto engine = EngineFor(ShippedImage());
  ASSERT_TRUE(engine);
  sim::Foundation &platform = engine->Platform();
  // Reports start with character 1,000,002, so a length of 1,000,001 gives none and 1,000,003
  // gives two. The first two lengths are one byte more than 8 KiB and 64 KiB.
  const struct {
    size_t length;
    size_t reports;
  } cases[] = {{0x2001, 0}, {0x10001, 0}, {1000000, 0}, {1000001, 0}, {1000003, 2}};
  for (const auto &c : cases) {
    ASSERT_EQ(sim::Boot(*engine, {}), 0u);
    // Built as a std::string so that the NUL in the middle and the tail are kept. A scan that
    // stepped over the NUL would count at least 5 too many, 0x2006 instead of 0x2001.
    const uint32_t text = sim::PlaceString(platform, std::string(c.length, 'q') + '\0' + "tail");
    ASSERT_NE(text, 0u) << c.length;
    const uint32_t words[] = {text};
    EXPECT_EQ(platform.CallGuest(engine->RoutineAddress(sim::Routine::AsciiStrLen), words), c.length);
    // The message is evaluated only when the check fails, which is when there is a fault to
    // describe.
    EXPECT_FALSE(engine->LastFault()) << engine->LastFault()->Describe();
    EXPECT_EQ(platform.StatusCodes().size(), c.reports) << c.length;
  }
}

TEST(ShippedImage, ManyBootsOnOneEngineGiveTheSameResult) {
  auto engine = EngineFor(ShippedImage());
  ASSERT_TRUE(engine);
  sim::BootOptions threeFirings;
  threeFirings.fire = 3;
  for (const sim::BootOptions &options : {sim::BootOptions{}, threeFirings}) {
    // The first boot is the reference for the 199 after it, so state leaking from one run to the
    // next shows as a difference. The second set of options runs on the same engine, after 200
    // boots with the first.
    const Result first = BootOnce(*engine, options);
    EXPECT_EQ(first.entry, 0u);
    for (int boot = 1; boot < 200; ++boot) {
      const Result again = BootOnce(*engine, options);
      ASSERT_EQ(again, first) << "boot " << boot << " of fire=" << options.fire;
    }
  }
}

}  // namespace
