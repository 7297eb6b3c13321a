// Several images in one peisim run: dispatched in the order given, each
// with a FileHandle of its own, on one platform whose PPIs and HOBs they
// share, so that a producer's PPI reaches its consumer.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Tests/Common/TinyImage.h"
#include "Tests/Tools/RunPeisim.h"

namespace {

using peisimtest::Peisim;
using peisimtest::PeisimStreams;
using peisimtest::Result;
using peisimtest::ScratchDir;
using peisimtest::Has;

// The marker HOB the consumer leaves, carrying the sum 2 + 3 that the
// producer's member computed.
constexpr const char *SumHob = "type 4, length 32, name 8e41b7d2-5c06-4a9f-831d-6fa02be954c3, data 05 00 00 00 00 00 00 00";

std::string Images(std::initializer_list<const char *> paths) {
  std::string arguments;
  for (const char *path : paths) arguments += std::string(" --image ") + path;
  return arguments;
}

// In either order the two meet: after the producer, the consumer locates
// its PPI; before it, the consumer's notification runs from within the
// producer's InstallPpi. The sum HOB is the consumer's both ways, and the
// trace shows the run going over to the consumer's image inside the
// producer's call.
TEST(SeveralImages, DispatchedInOrderOnOnePpiDatabaseAndNotifications) {
  const std::string producer = TEST_PRODUCERPEIM, consumer = TEST_CONSUMERPEIM;
  const struct {
    std::initializer_list<const char *> images;
    std::vector<std::string> trace;  // in this order
  } cases[] = {
      {{TEST_PRODUCERPEIM, TEST_CONSUMERPEIM},
       {"image " + producer + "\n", "image " + consumer + "\n", "    LocatePpi(", "    CreateHob("}},
      {{TEST_CONSUMERPEIM, TEST_PRODUCERPEIM},
       {"image " + consumer + "\n", "    NotifyPpi(", "image " + producer + "\n", "    InstallPpi(",
        "image " + consumer + "\n", "    notification 1: ", "      CreateHob(", "image " + producer + "\n",
        "    InstallPpi returned EFI_SUCCESS"}},
  };
  for (const auto &c : cases) {
    const Result run = Peisim(Images(c.images) + " --trace");
    EXPECT_EQ(run.status, 0) << run.out;
    const size_t first = run.out.find(std::string("pass 1: dispatched ") + *c.images.begin() + ": EFI_SUCCESS");
    const size_t second = run.out.find(std::string("pass 1: dispatched ") + *(c.images.begin() + 1) + ": EFI_SUCCESS");
    EXPECT_LT(first, second) << run.out;
    EXPECT_NE(second, std::string::npos) << run.out;
    EXPECT_TRUE(Has(run.out, consumer + ": " + SumHob)) << run.out;
    size_t at = 0;
    for (const std::string &line : c.trace) {
      at = run.out.find(line, at);
      ASSERT_NE(at, std::string::npos) << line << "\n" << run.out;
    }
  }
}

// The platform file's images, relative to its directory, or the options'
// in their place.
TEST(SeveralImages, FromThePlatformFileUnlessOptionsGiveThem) {
  ScratchDir dir;
  std::filesystem::copy_file(TEST_PRODUCERPEIM, dir / "producer.efi");
  std::filesystem::copy_file(TEST_CONSUMERPEIM, dir / "consumer.efi");
  std::ofstream(dir / "platform.toml") << "images = [\"producer.efi\", \"consumer.efi\"]\n";
  const Result fromFile = Peisim("--platform " + (dir / "platform.toml"));
  EXPECT_EQ(fromFile.status, 0) << fromFile.out;
  EXPECT_TRUE(Has(fromFile.out, "/consumer.efi: EFI_SUCCESS")) << fromFile.out;
  EXPECT_TRUE(Has(fromFile.out, SumHob)) << fromFile.out;

  const Result overridden = Peisim("--platform " + (dir / "platform.toml") + Images({TEST_CONSUMERPEIM}));
  EXPECT_EQ(overridden.status, 0) << overridden.out;
  EXPECT_FALSE(Has(overridden.out, SumHob)) << overridden.out;
  EXPECT_FALSE(Has(overridden.out, "producer.efi")) << overridden.out;
}

// One line naming the image that does not load, and no run at all.
TEST(SeveralImages, AnImageThatDoesNotLoadStopsTheRunBeforeItStarts) {
  ScratchDir dir;
  const auto write = [&](const std::string &name, const std::vector<uint8_t> &bytes) {
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                      std::streamsize(bytes.size()));
    return dir / name;
  };
  std::ofstream(dir / "garbage.efi") << "not a PE32 image";
  tiny::Spec importing;
  importing.text = {0xC3};
  importing.importDirectory = true;
  // 576 KiB in memory each: the second lies past the 1 MiB flash window.
  tiny::Spec large;
  large.text = {0xC3};
  large.sizeOfImage = 0x90000;
  const std::string first = write("large-1.efi", tiny::Build(large)), second = write("large-2.efi", tiny::Build(large));
  const struct {
    std::string images, named, why;
  } cases[] = {
      {" --image " + (dir / "missing.efi"), dir / "missing.efi", ""},
      {" --image " + (dir / "garbage.efi"), dir / "garbage.efi", ""},
      {" --image " + write("importing.efi", tiny::Build(importing)), dir / "importing.efi", "imports symbols"},
      {" --image " + first + " --image " + second, second, "does not fit in the 1024 KiB flash window"},
  };
  for (const auto &c : cases) {
    const auto run = PeisimStreams(Images({TEST_PRODUCERPEIM}) + c.images + Images({TEST_CONSUMERPEIM}));
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(peisimtest::Lines(run.err), 1u) << run.err;
    EXPECT_TRUE(Has(run.err, c.named)) << run.err;
    EXPECT_TRUE(Has(run.err, c.why)) << run.err;
  }
}

}  // namespace

namespace {

// The platform the whole PEI phase below runs on: the boot mode PI calls
// BOOT_WITH_FULL_CONFIGURATION, and I/O port 0x80 answering 0x5A.
constexpr const char *PortPlatform = "boot_mode = 0\n[[io_port]]\nport = 0x80\nwidth = 1\nvalues = [0x5a]\n";

// One run of the test PEIMs, each a family of services, on a platform file
// of the test's own: a PPI produced and consumed, pool and pages with their
// HOBs, CopyMem and SetMem, the boot mode read and set, the HOB list walked
// after memory, a status code reaching a PEIM's status-code PPI and an RSC
// listener, a port read from the file, and a reset that ends the run. The
// values are PI's: HOB types, the stack's allocation GUID, BOOT_ON_S3_RESUME.
TEST(SeveralImages, APeiPhaseOfTestPeimsOnAPlatformFile) {
  ScratchDir dir;
  std::ofstream(dir / "platform.toml") << PortPlatform;
  // stdout alone: stderr's line would land wherever stdout's buffer was flushed.
  const Result run =
      Peisim("--platform " + (dir / "platform.toml") +
                 Images({TEST_PRODUCERPEIM, TEST_CONSUMERPEIM, TEST_STATUSCODEPEIM, TEST_MEMORYPEIM, TEST_DEVICEPEIM,
                         TEST_RESETPEIM}) +
                 " --trace",
             false);
  EXPECT_EQ(run.status, 3) << run.out;
  const std::string consumer = TEST_CONSUMERPEIM, statusCode = TEST_STATUSCODEPEIM, memory = TEST_MEMORYPEIM;
  for (const std::string &line : std::vector<std::string>{
           // Each image as the dispatcher ran it; the reset ends the run within the last.
           "pass 1: dispatched " + std::string(TEST_PRODUCERPEIM) + ": EFI_SUCCESS",
           "pass 1: dispatched " + consumer + ": EFI_SUCCESS",
           "pass 1: dispatched " + statusCode + ": EFI_SUCCESS",
           "pass 1: dispatched " + memory + ": EFI_SUCCESS",
           "pass 1: dispatched " + std::string(TEST_DEVICEPEIM) + ": 0x0000005A",
           "pass 1: dispatched " + std::string(TEST_RESETPEIM) + ": did not return",
           "fault: system reset",
           "ResetSystem2: EfiResetWarm, EFI_ABORTED (0x80000015), 4 bytes of data",
           // The sum the producer's member computed for the consumer.
           consumer + ": type 4, length 32, name 8e41b7d2-5c06-4a9f-831d-6fa02be954c3, data 05 00 00 00 00 00 00 00",
           // The code reached the progress-code PPI and the listener, each leaving its marker.
           statusCode + ": STATUS type=0x00000001 value=0x03020001 instance=7",
           statusCode + ": type 4, length 32, name 0a6c3e81-92d4-4e57-b308-7c1f65a2d94e, data 01 00 02 03",
           statusCode + ": type 4, length 32, name c4f21b93-6e0a-47d8-815b-3ae70d92c635, data 01 00 02 03",
           // A memory pool HOB (type 7) holding SetMem's 0x5A and CopyMem's "PEI".
           memory + ": type 7, length 32, bytes 07 00 20 00 00 00 00 00 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a "
                    "50 45 49 00 5a 5a 5a 5a",
           // The resource descriptor (type 3) of the memory installed, and the stack's
           // allocation HOB (type 2, EFI_HOB_MEMORY_ALLOC_STACK_GUID).
           memory + ": type 3, length 48",
           memory + ": type 2, length 48, bytes 02 00 30 00 00 00 00 00 27 bf d4 4e 92 40 e9 42 80 7d 52 7b 1d 00 c9 bd",
           // Left after memory, once the HOB list walked cleanly from the PHIT.
           memory + ": type 4, length 32, name 7d0f5a3e-2b61-4c8a-9e14-523bc1076f21, data 01 00 00 00",
           // BOOT_ON_S3_RESUME set, and read back.
           "SetBootMode(PeiServices=0x00100000, BootMode=17) = EFI_SUCCESS",
           "BootMode=[0x00000011]",
           // Two pages, each allocation with a memory allocation HOB the PEIM found, then freed.
           "AllocatePages(PeiServices=0x00100000, MemoryType=4, Pages=2",
       }) {
    EXPECT_TRUE(Has(run.out, line)) << line << "\n" << run.out;
  }
  // The trace says which image each stretch of calls came from, in dispatch order.
  size_t at = 0;
  for (const char *image : {TEST_PRODUCERPEIM, TEST_CONSUMERPEIM, TEST_STATUSCODEPEIM, TEST_MEMORYPEIM,
                            TEST_DEVICEPEIM, TEST_RESETPEIM}) {
    at = run.out.find(std::string("\nimage ") + image + "\n", at);
    EXPECT_NE(at, std::string::npos) << image << "\n" << run.out;
  }
}

// A service the machine cannot serve ends the run as a fault that names the
// service and the image that called it: CopyMem, which returns nothing,
// from memory the machine does not have. What ran before it keeps its
// HOBs; the image after it never runs.
TEST(SeveralImages, AnUnservedServiceIsAFaultNamingTheServiceAndTheImage) {
  ScratchDir dir;
  std::ofstream(dir / "platform.toml") << PortPlatform;
  const Result run = Peisim("--platform " + (dir / "platform.toml") +
                                Images({TEST_PRODUCERPEIM, TEST_CONSUMERPEIM, TEST_UNSERVABLEPEIM, TEST_RESETPEIM}) +
                                " --trace",
                            false);
  EXPECT_EQ(run.status, 1) << run.out;
  const std::string unservable = TEST_UNSERVABLEPEIM;
  for (const std::string &line : std::vector<std::string>{
           // The service never returned to the PEIM: no status came back.
           ", Length=16) did not return  from PeimEntry+0x",
           "pass 1: dispatched " + unservable + ": did not return",
           "never ran: " + std::string(TEST_RESETPEIM),
           std::string(TEST_CONSUMERPEIM) + ": " + SumHob,
           // The marker the PEIM left just before the call.
           unservable + ": type 4, length 32, name 0a3d5f17-8c42-4e9b-a6d1-5b07e3c94f28, data 01 00",
           "fault: service fault (CopyMem called from 0x",
           "): CopyMem: Source 0xe0000000 (16 bytes) cannot be read\n  image: " + unservable + "\n  called from 0x",
       }) {
    EXPECT_TRUE(Has(run.out, line)) << line << "\n" << run.out;
  }
  EXPECT_FALSE(Has(run.out, "fault: system reset")) << run.out;

  // The place is the guest's call, the return address it pushed, in the
  // PEIM's code; the instruction, the call itself, ending there. The
  // registers are the CPU's, at the service's entry on the platform's page.
  const Result json = Peisim(Images({TEST_UNSERVABLEPEIM}) + " --json", false);
  EXPECT_EQ(json.status, 1) << json.out;
  const nlohmann::json fault = nlohmann::json::parse(json.out, nullptr, false)["fault"];
  ASSERT_TRUE(fault.is_object()) << json.out;
  const std::string eip = fault["eip"];
  EXPECT_EQ(fault["description"], "service fault (CopyMem called from " + eip +
                                       "): CopyMem: Source 0xe0000000 (16 bytes) cannot be read");
  EXPECT_TRUE(fault["eip_location"]["symbol"].get<std::string>().starts_with("PeimEntry+")) << fault;
  const nlohmann::json &call = fault["instruction"];
  ASSERT_TRUE(call.is_object()) << fault;
  EXPECT_TRUE(call["text"].get<std::string>().starts_with("call")) << call;
  EXPECT_EQ(std::stoul(call["address"].get<std::string>(), nullptr, 16) + call["bytes"].get<std::string>().size() / 2,
            std::stoul(eip, nullptr, 16))
      << fault;
  EXPECT_NE(fault["registers"]["eip"], eip) << fault;
  EXPECT_EQ(fault["stack"][0]["value"], eip) << fault;
}

// A path is bytes: images in a directory whose name holds a line feed keep
// every line of the report that names them whole (the trace's image lines,
// the HOBs they made, the fault's image, the coverage of each, and the
// coverage files written there), the line feed shown as \x0a.
TEST(SeveralImages, AnImageNameWithALineBreakStaysOnItsLines) {
  ScratchDir dir;
  const std::filesystem::path odd = std::filesystem::path(std::string(dir / "a\nb"));
  std::filesystem::create_directory(odd);
  std::filesystem::copy_file(TEST_CONSUMERPEIM, odd / "consumer.efi");
  std::filesystem::copy_file(TEST_UNSERVABLEPEIM, odd / "unservable.efi");
  const std::string shown = dir / "a\\x0ab";
  const Result run = Peisim(Images({TEST_PRODUCERPEIM}) + " --image '" + (odd / "consumer.efi").string() + "' --image '" +
                                (odd / "unservable.efi").string() + "' --trace --coverage '" + (odd / "run.drcov").string() + "'",
                            false);
  EXPECT_EQ(run.status, 1) << run.out;
  for (const std::string &line : std::vector<std::string>{
           "\nimage " + shown + "/consumer.efi\n",
           "\nimage " + shown + "/unservable.efi\n",
           "\n  " + shown + "/consumer.efi: " + SumHob + "\n",
           "\n  image: " + shown + "/unservable.efi\n",
           " blocks in " + shown + "/run.drcov; lines run ",
           ", in " + shown + "/run.drcov.info\n",
       }) {
    EXPECT_TRUE(Has(run.out, line)) << line << "\n" << run.out;
  }
  // Each image's line of the coverage summary: "  NAME: N blocks".
  for (const std::string image : {"/consumer.efi: ", "/unservable.efi: "}) {
    const std::string line = "\n  " + shown + image;
    bool found = false;
    for (size_t at = run.out.find(line); at != std::string::npos && !found; at = run.out.find(line, at + 1)) {
      found = std::isdigit(static_cast<unsigned char>(run.out[at + line.size()])) != 0;
    }
    EXPECT_TRUE(found) << line << "\n" << run.out;
  }
  EXPECT_FALSE(Has(run.out, "\nb/")) << run.out;
}

// An access the platform file does not describe is a fault that names the
// member, the port and the image that made it; what would have run after
// it never does.
TEST(SeveralImages, AnUndescribedAccessIsAFaultNamingTheImage) {
  const Result text = Peisim(Images({TEST_PRODUCERPEIM, TEST_DEVICEPEIM, TEST_RESETPEIM}));
  EXPECT_EQ(text.status, 1) << text.out;
  EXPECT_TRUE(Has(text.out, "fault: service fault (CpuIo.IoRead8 called from 0x")) << text.out;
  EXPECT_TRUE(Has(text.out, "CpuIo.IoRead8: port 0x0080, 1 byte wide, is not described by the platform\n  image: " +
                                std::string(TEST_DEVICEPEIM) + "\n"))
      << text.out;
  EXPECT_TRUE(Has(text.out, "never ran: " + std::string(TEST_RESETPEIM))) << text.out;

  const Result json = Peisim(Images({TEST_STATUSCODEPEIM, TEST_DEVICEPEIM}) + " --json --trace", false);
  EXPECT_EQ(json.status, 1) << json.out;
  const nlohmann::json report = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << json.out;
  EXPECT_EQ(report["fault"]["image"], TEST_DEVICEPEIM);
  EXPECT_EQ(report["status_codes"][0]["image"], TEST_STATUSCODEPEIM);
  EXPECT_EQ(report["hobs"][0]["image"], TEST_STATUSCODEPEIM);
  // The calls the images made, among the dispatcher's passes and dispatches.
  std::vector<nlohmann::json> calls;
  for (const auto &call : report["calls"]) {
    if (call["event"] != "pass" && call["event"] != "dispatch" && call["event"] != "waiting") calls.push_back(call);
  }
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front()["image"], TEST_STATUSCODEPEIM);
  EXPECT_EQ(calls.back()["image"], TEST_DEVICEPEIM);
}

}  // namespace
