// peisim's boot options on a platform: what each option makes of the
// request, by its documented meaning, and the lines refused.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Support/Guid.h"
#include "Tools/peisim/BootOptions.h"

namespace {

// The vendor of EFIDebug, 59d1c24f-50f1-401a-b101-f33e0daed443.
const support::Guid EfiDebugVendor = *support::ParseGuid("59d1c24f-50f1-401a-b101-f33e0daed443");
constexpr uint32_t EfiNotFound = 0x8000000E;

// A platform that differs from every default: another variable before
// EFIDebug, the PPI before dispatch, two firings, an injection, its own
// budgets.
peisim::Platform FilePlatform() {
  peisim::Platform platform;
  platform.variables = {sim::Variable{u"Other", EfiDebugVendor, 0x3, {1, 2}},
                        sim::Variable{u"EFIDebug", EfiDebugVendor, 0x7, {0x46, 0, 0, 0x80, 0, 0, 0, 0}}};
  platform.variablePpi = sim::PpiTiming::Before;
  platform.fire = 2;
  platform.bootMode = 0x11;
  platform.inject = {{sim::Service::CreateHob, 0x80000009, 0}};
  platform.devices.msrs = {{0x1B, {0xFEE00900}, false}};
  platform.instructionBudget = 1234;
  platform.timeLimit = std::chrono::seconds(9);
  return platform;
}

struct Parsed {
  peisim::BootFlags flags;
  std::string parseError;  // what the parser refused, if it did
};

Parsed ParseFlags(const std::vector<std::string> &args) {
  Parsed parsed;
  parsed.flags.platform = "file.toml";
  cli::Command app{"boot options", "peisim"};
  peisim::AddBootOptions(app, parsed.flags);
  parsed.parseError = cli::Refusal(app, args);
  return parsed;
}

const std::vector<uint8_t> *EfiDebugBytes(const peisim::Request &request) {
  for (const sim::Variable &variable : request.boot.variables) {
    if (variable.name == u"EFIDebug" && variable.vendor == EfiDebugVendor) return &variable.data;
  }
  return nullptr;
}

TEST(PeisimBootOptions, OptionsOverrideThePlatformFile) {
  using Check = std::function<void(const peisim::Request &)>;
  const struct {
    std::vector<std::string> args;
    Check check;
  } cases[] = {
      // Nothing given: the file's settings, and the shipped image.
      {{},
       [](const peisim::Request &r) {
         EXPECT_EQ(r.images, std::vector<std::string>{"shipped.efi"});
         ASSERT_EQ(r.boot.variables.size(), 2u);
         EXPECT_EQ(r.boot.variables[0].name, u"Other");
         EXPECT_EQ(*EfiDebugBytes(r), (std::vector<uint8_t>{0x46, 0, 0, 0x80, 0, 0, 0, 0}));
         EXPECT_EQ(r.boot.ppi, sim::PpiTiming::Before);
         EXPECT_EQ(r.boot.fire, 2u);
         EXPECT_EQ(r.boot.bootMode, 0x11u);
         EXPECT_TRUE(r.boot.servicesPointer);
         ASSERT_EQ(r.boot.devices.msrs.size(), 1u);
         EXPECT_EQ(r.boot.devices.undescribed, sim::Undescribed::Fault);
         EXPECT_EQ(r.limits.instructionBudget, 1234u);
         EXPECT_EQ(r.limits.timeLimit, std::chrono::seconds(9));
         EXPECT_FALSE(r.volume || r.coverage || r.gdb || r.trace);
       }},
      // The mask little-endian, then 4 zero bytes, in EFIDebug's place.
      {{"--debug-mask", "0x80000004"},
       [](const peisim::Request &r) {
         ASSERT_EQ(r.boot.variables.size(), 2u);
         EXPECT_EQ(r.boot.variables[1].name, u"EFIDebug");
         EXPECT_EQ(*EfiDebugBytes(r), (std::vector<uint8_t>{0x04, 0, 0, 0x80, 0, 0, 0, 0}));
       }},
      {{"--debug-mask", "7"},
       [](const peisim::Request &r) { EXPECT_EQ(*EfiDebugBytes(r), (std::vector<uint8_t>{7, 0, 0, 0, 0, 0, 0, 0})); }},
      // The bytes in stored order, any length.
      {{"--efidebug", "4f 00 00 80 01"},
       [](const peisim::Request &r) { EXPECT_EQ(*EfiDebugBytes(r), (std::vector<uint8_t>{0x4f, 0, 0, 0x80, 1})); }},
      {{"--no-efidebug"},
       [](const peisim::Request &r) {
         EXPECT_EQ(EfiDebugBytes(r), nullptr);
         ASSERT_EQ(r.boot.variables.size(), 1u);
         EXPECT_EQ(r.boot.variables[0].name, u"Other");
       }},
      {{"--ppi", "never", "--fire", "5"},
       [](const peisim::Request &r) {
         EXPECT_EQ(r.boot.ppi, sim::PpiTiming::Never);
         EXPECT_EQ(r.boot.fire, 5u);
       }},
      {{"--ppi", "after"}, [](const peisim::Request &r) { EXPECT_EQ(r.boot.ppi, sim::PpiTiming::After); }},
      // An option's injection comes after the file's, so that it wins for its service.
      {{"--inject", "get-variable=EFI_NOT_FOUND", "--inject", "create-hob=0"},
       [](const peisim::Request &r) {
         ASSERT_EQ(r.boot.inject.size(), 3u);
         EXPECT_EQ(r.boot.inject[0].status, 0x80000009u);
         EXPECT_EQ(r.boot.inject[1].service, sim::Service::GetVariable);
         EXPECT_EQ(r.boot.inject[1].status, EfiNotFound);
         EXPECT_EQ(r.boot.inject[2].service, sim::Service::CreateHob);
         EXPECT_EQ(r.boot.inject[2].status, 0u);
       }},
      {{"--no-services-pointer", "--trace", "--instruction-budget", "50", "--time-limit", "3"},
       [](const peisim::Request &r) {
         EXPECT_FALSE(r.boot.servicesPointer);
         EXPECT_TRUE(r.trace);
         EXPECT_EQ(r.limits.instructionBudget, 50u);
         EXPECT_EQ(r.limits.timeLimit, std::chrono::seconds(3));
       }},
      {{"--undescribed-devices", "all-ones"},
       [](const peisim::Request &r) {
         EXPECT_EQ(r.boot.devices.undescribed, sim::Undescribed::AllOnes);
         EXPECT_EQ(r.boot.devices.msrs.size(), 1u);  // the file's devices stay
       }},
      {{"--image", "mine.efi", "--coverage", "run.drcov", "--coverage-append"},
       [](const peisim::Request &r) {
         EXPECT_EQ(r.images, std::vector<std::string>{"mine.efi"});
         ASSERT_TRUE(r.coverage);
         EXPECT_EQ(r.coverage->path, "run.drcov");
         EXPECT_TRUE(r.coverage->append);
       }},
      // The volume at fvtool's address unless one is given.
      {{"--fv", "a.fv"},
       [](const peisim::Request &r) {
         ASSERT_TRUE(r.volume);
         EXPECT_EQ(r.volume->path, "a.fv");
         EXPECT_EQ(r.volume->address, 0xfff00000u);
       }},
      {{"--fv", "a.fv", "--fv-address", "0xffe00000"},
       [](const peisim::Request &r) { EXPECT_EQ(r.volume->address, 0xffe00000u); }},
      // Port 0 is any free port; a minute's wait unless one is given.
      {{"--gdb", "0"},
       [](const peisim::Request &r) {
         ASSERT_TRUE(r.gdb);
         EXPECT_EQ(r.gdb->port, 0);
         EXPECT_EQ(r.gdb->wait, std::chrono::seconds(60));
       }},
      {{"--gdb", "1234", "--gdb-wait", "5"},
       [](const peisim::Request &r) {
         EXPECT_EQ(r.gdb->port, 1234);
         EXPECT_EQ(r.gdb->wait, std::chrono::seconds(5));
       }},
  };
  for (const auto &c : cases) {
    const std::string line = ::testing::PrintToString(c.args);
    const Parsed parsed = ParseFlags(c.args);
    ASSERT_EQ(parsed.parseError, "") << line;
    auto request = peisim::RequestFrom(parsed.flags, FilePlatform(), "shipped.efi");
    ASSERT_TRUE(request.ok()) << line << ": " << request.error();
    SCOPED_TRACE(line);
    c.check(*request);
  }
}

// EFIDebug set by an option on a platform without one comes first in the
// store, with its attributes non-volatile, boot-service and runtime access.
TEST(PeisimBootOptions, EfiDebugIsAddedFirstWhereTheFileHasNone) {
  peisim::Platform platform = FilePlatform();
  platform.variables.pop_back();
  auto request = peisim::RequestFrom(ParseFlags({"--efidebug", "01"}).flags, platform, "shipped.efi");
  ASSERT_TRUE(request.ok()) << request.error();
  ASSERT_EQ(request->boot.variables.size(), 2u);
  EXPECT_EQ(request->boot.variables[0].name, u"EFIDebug");
  EXPECT_EQ(request->boot.variables[0].vendor, EfiDebugVendor);
  EXPECT_EQ(request->boot.variables[0].attributes, 0x7u);
  EXPECT_EQ(request->boot.variables[0].data, std::vector<uint8_t>{1});
}

// The file's images boot, in its order, when no --image is given; given,
// --image replaces them all, each dispatched in the order given.
TEST(PeisimBootOptions, TheFilesImagesOrTheOptions) {
  peisim::Platform platform = FilePlatform();
  platform.images = {"dir/one.efi", "dir/two.efi"};
  using Images = std::vector<std::string>;
  EXPECT_EQ(peisim::RequestFrom(ParseFlags({}).flags, platform, "shipped.efi")->images,
            (Images{"dir/one.efi", "dir/two.efi"}));
  EXPECT_EQ(peisim::RequestFrom(ParseFlags({"--image", "b.efi", "--image", "a.efi"}).flags, platform, "shipped.efi")
                ->images,
            (Images{"b.efi", "a.efi"}));
}

// --fv-address moves the volume the run boots: --fv's, or the file's one
// [[volume]]; --fv replaces the file's volume, address and all, and
// --image boots no volume, so there --fv-address has nothing to move.
TEST(PeisimBootOptions, FvAddressMovesTheVolumeTheRunBoots) {
  peisim::Platform platform = FilePlatform();
  platform.volumes = {{"dir/v.fv", 0xffe00000}};
  const struct {
    std::vector<std::string> args;
    const char *path;
    uint32_t address;
  } cases[] = {
      {{}, "dir/v.fv", 0xffe00000},
      {{"--fv-address", "0xfff80000"}, "dir/v.fv", 0xfff80000},
      {{"--fv", "a.fv"}, "a.fv", 0xfff00000},
      {{"--fv", "a.fv", "--fv-address", "0xfff80000"}, "a.fv", 0xfff80000},
  };
  for (const auto &c : cases) {
    const std::string line = ::testing::PrintToString(c.args);
    auto request = peisim::RequestFrom(ParseFlags(c.args).flags, platform, "shipped.efi");
    ASSERT_TRUE(request.ok()) << line << ": " << request.error();
    ASSERT_TRUE(request->volume) << line;
    EXPECT_EQ(request->volume->path, c.path) << line;
    EXPECT_EQ(request->volume->address, c.address) << line;
  }

  const auto image = peisim::RequestFrom(ParseFlags({"--image", "b.efi", "--fv-address", "0xfff80000"}).flags,
                                         platform, "shipped.efi");
  ASSERT_FALSE(image.ok());
  EXPECT_EQ(image.error(),
            "--fv-address: the run boots no volume to move: give --fv, or a platform file with one [[volume]] and "
            "no --image");
  platform.volumes.push_back({"dir/w.fv", 0xffd00000});
  const auto two = peisim::RequestFrom(ParseFlags({"--fv-address", "0xfff80000"}).flags, platform, "shipped.efi");
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(two.error(), "file.toml: 2 volumes, and peisim dispatches one: give it with --fv");
}

// Refused by the parser (ranges, names, options that exclude or need
// another) or by the request (values no field holds), each naming what is
// wrong.
TEST(PeisimBootOptions, RefusedLines) {
  const struct {
    std::vector<std::string> args;
    const char *error;  // found in the message
  } cases[] = {
      {{"--efidebug", "00", "--debug-mask", "1"}, "excludes"},
      {{"--no-efidebug", "--debug-mask", "1"}, "excludes"},
      {{"--fv", "a.fv", "--image", "b.efi"}, "excludes"},
      {{"--fv-address", "0x1000"}, "--fv-address: the run boots no volume to move"},
      {{"--coverage-append"}, "requires --coverage"},
      {{"--gdb-wait", "5"}, "requires --gdb"},
      {{"--gdb", "65536"}, "--gdb"},
      {{"--gdb", "1", "--gdb-wait", "0"}, "--gdb-wait"},
      {{"--ppi", "sometimes"}, "--ppi"},
      {{"--undescribed-devices", "zero"}, "--undescribed-devices"},
      {{"--fire", "0"}, "--fire"},
      {{"--fire", "1001"}, "--fire"},
      {{"--instruction-budget", "0"}, "--instruction-budget"},
      {{"--time-limit", "3601"}, "--time-limit"},
      {{"--debug-mask", "0x100000000"}, "--debug-mask: number '0x100000000' does not fit in 32 bits"},
      {{"--debug-mask", "mask"}, "--debug-mask: bad number 'mask'"},
      {{"--efidebug", "4g"}, "--efidebug: bad hex '4g'"},
      {{"--fv", "a.fv", "--fv-address", "0x100000000"}, "--fv-address: number '0x100000000' does not fit in 32 bits"},
      {{"--inject", "get-variable"}, "--inject: bad --inject 'get-variable': expected SERVICE=STATUS"},
      {{"--inject", "install-ppi=0"}, "--inject: unknown service 'install-ppi'"},
  };
  for (const auto &c : cases) {
    const std::string line = ::testing::PrintToString(c.args);
    const Parsed parsed = ParseFlags(c.args);
    std::string error = parsed.parseError;
    if (error.empty()) {
      auto request = peisim::RequestFrom(parsed.flags, FilePlatform(), "shipped.efi");
      ASSERT_FALSE(request.ok()) << line;
      error = request.error();
    }
    EXPECT_NE(error.find(c.error), std::string::npos) << line << ": " << error;
  }
}

}  // namespace
