// The test PEIMs through peisim, as a user runs any PEIM: the trace names
// every service by its PI name, and a reset or an unserved access ends the
// run by name with its exit status.
#include <gtest/gtest.h>

#include <fstream>
#include <cstdint>
#include <string>
#include <vector>

#include "Tests/Tools/RunPeisim.h"

namespace {

using peisimtest::Peisim;
using peisimtest::Result;
using peisimtest::ScratchDir;
using peisimtest::Has;

TEST(PeisimTestPeims, TraceNamesEachMemoryServiceByItsPiName) {
  const Result run = Peisim(std::string("--image ") + TEST_MEMORYPEIM + " --trace");
  EXPECT_EQ(run.status, 0) << run.out;
  for (const char *call : {"RegisterForShadow(FileHandle=", "SetBootMode(PeiServices=", "AllocatePool(PeiServices=",
                           "AllocatePages(PeiServices=", "FreePages(PeiServices=", "CopyMem(Destination=",
                           "SetMem(Buffer=", "InstallPeiMemory(PeiServices="}) {
    EXPECT_TRUE(Has(run.out, call)) << call << "\n" << run.out;
  }
  EXPECT_TRUE(Has(run.out, "MemoryBegin=0x02000000, MemoryLength=0x00100000")) << run.out;
}

TEST(PeisimTestPeims, TraceShowsEachListenerEnteredFromWithinReportStatusCode) {
  const Result run = Peisim(std::string("--image ") + TEST_STATUSCODEPEIM + " --trace");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(Has(run.out, "RscHandler.Register(Callback=")) << run.out;
  // The progress-code PPI and the listener, each inside the ReportStatusCode that reached it.
  const size_t report = run.out.find("ReportStatusCode(PeiServices=");
  const size_t listener = run.out.find("status-code listener: ", report);
  const size_t returned = run.out.find("ReportStatusCode returned EFI_SUCCESS", report);
  ASSERT_NE(report, std::string::npos) << run.out;
  EXPECT_LT(listener, returned) << run.out;
  EXPECT_TRUE(Has(run.out, "Type=0x00000001, Value=0x03020001, Instance=0x00000007")) << run.out;
}

TEST(PeisimTestPeims, ResetEndsTheRunWithItsOwnExitStatus) {
  const Result run = Peisim(std::string("--image ") + TEST_RESETPEIM + " --trace");
  EXPECT_EQ(run.status, 3) << run.out;
  EXPECT_TRUE(Has(run.out, "system reset")) << run.out;
  EXPECT_TRUE(Has(run.out, "ResetSystem2: EfiResetWarm, EFI_ABORTED (0x80000015), 4 bytes of data")) << run.out;
  EXPECT_TRUE(Has(run.out, "ResetSystem2(ResetType=1, ResetStatus=0x80000015, DataSize=4")) << run.out;
}

// The test PEIM's debug file beside it names its routines as the shipped
// module's does: the call site in the trace, the return address on the
// fault report's stack. The entry point that faulted did not return.
TEST(PeisimTestPeims, UnservedDeviceAccessIsAFaultNamingTheMemberAndTheRoutine) {
  const Result run = Peisim(std::string("--image ") + TEST_DEVICEPEIM + " --trace");
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_TRUE(Has(run.out, "service fault")) << run.out;
  EXPECT_TRUE(Has(run.out, "CpuIo.IoRead8: ")) << run.out;
  EXPECT_TRUE(Has(run.out, "TestDevicePeim.debug")) << run.out;
  EXPECT_TRUE(Has(run.out, "  entry point: PeimEntry(FileHandle=null")) << run.out;
  EXPECT_TRUE(Has(run.out, "  from PeimEntry+0x")) << run.out;
  const size_t stack = run.out.find("  stack:\n");
  const size_t returnAddress = run.out.find(", possible return address", stack);
  ASSERT_NE(returnAddress, std::string::npos) << run.out;
  const size_t line = run.out.rfind('\n', returnAddress);
  EXPECT_TRUE(Has(run.out.substr(line, returnAddress - line), "  PeimEntry+0x")) << run.out;
  EXPECT_TRUE(Has(run.out, "\n  entry point did not return\n")) << run.out;
  EXPECT_FALSE(Has(run.out, "returned did not return")) << run.out;
}

// The read of port 0x80 answers from the platform file's first value; a
// port the file gives only at another width is still undescribed.
TEST(PeisimTestPeims, IoPortReadAnswersFromThePlatformFile) {
  const struct {
    const char *port;
    int status;
    const char *shown;
  } cases[] = {
      {"[[io_port]]\nport = 0x80\nvalues = [0x5a, 0x3c]\n", 0, "entry: 0x0000005A (0x0000005a)"},
      {"[[io_port]]\nport = 0x80\nwidth = 2\nvalues = [0x5a]\n", 1,
       "CpuIo.IoRead8: port 0x0080, 1 byte wide, is not described by the platform"},
  };
  const ScratchDir scratch;
  for (const auto &c : cases) {
    const std::string file = scratch / ("io-port-" + std::to_string(c.status) + ".toml");
    std::ofstream(file) << c.port;
    const Result run = Peisim("--platform " + file + " --image " + TEST_DEVICEPEIM);
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_TRUE(Has(run.out, c.shown)) << run.out;
  }
}

// All-ones for the undescribed port, never 0, and the trace says so at the
// member's call; the option and the file's key alike.
TEST(PeisimTestPeims, AllOnesAnswersAnUndescribedPortAndTheTraceNotesIt) {
  const ScratchDir scratch;
  const std::string file = scratch / "all-ones.toml";
  std::ofstream(file) << "[devices]\nundescribed = \"all-ones\"\n";
  for (const std::string &how : {"--platform " + file, std::string("--undescribed-devices=all-ones")}) {
    const Result run = Peisim(how + " --trace --image " + TEST_DEVICEPEIM);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(Has(run.out, "entry: 0x000000FF")) << run.out;
    EXPECT_TRUE(Has(run.out, "undescribed device access, CpuIo.IoRead8: port 0x0080, 1 byte wide, is not described by "
                             "the platform: read 0xff\n"))
        << run.out;
  }
}

// The image's own IN, OUT, REP INSB/OUTSW, MMIO loads and stores, RDMSR,
// WRMSR and CPUID answer from the platform file, each read in the order the
// PEIM makes it (a marker HOB each); without the entry a read needs, the run
// ends at that instruction with a fault naming the access.
constexpr const char *DevicePlatform =
    "[[io_port]]\nport = 0x80\nvalue = 0x5a\n"
    "[[io_port]]\nport = 0xCFC\nwidth = 2\nvalue = 0xBEEF\n"
    "[[io_port]]\nport = 0xCF8\nwidth = 4\nvalue = 0x80000000\n"
    "[[io_port]]\nport = 0x60\nvalues = [1, 2, 3, 4]\n"
    "[[io_port]]\nport = 0x70\nwidth = 2\nvalue = 0\n"
    "[[mmio]]\nbase = 0xFED00000\nsize = 0x400\nwidth = 4\nvalue = 0xCAFEF00D\n"
    "[[mmio]]\nbase = 0xFEE00000\nsize = 0x1000\nvalue = 0x11223344\n"
    "[[msr]]\nindex = 0x1B\nvalue = 0x1FEE00900\nwritable = true\n"
    "[[cpuid]]\nleaf = 0\neax = 0xD\nebx = 0x756E6547\necx = 0x6C65746E\nedx = 0x49656E69\n";

// The values of the PEIM's marker HOBs (GUID 6a1c83f0-5e27-4b9d-8c31-
// f47d02e9b5a6, a UINT32 after it), read from the bytes in peisim's JSON.
std::vector<uint32_t> DeviceReads(const std::string &json) {
  const std::string guid = "f0831c6a275e9d4b8c31f47d02e9b5a6";
  std::vector<uint32_t> reads;
  for (size_t at = json.find(guid); at != std::string::npos; at = json.find(guid, at + 1)) {
    const std::string hex = json.substr(at + guid.size(), 8);
    uint32_t value = 0;
    for (int byte = 3; byte >= 0; --byte) value = value << 8 | uint32_t(std::stoul(hex.substr(byte * 2, 2), nullptr, 16));
    reads.push_back(value);
  }
  return reads;
}

TEST(PeisimTestPeims, TheImagesOwnDeviceInstructionsAnswerFromThePlatformFile) {
  const ScratchDir scratch;
  const std::string file = scratch / "devices.toml";
  std::ofstream(file) << DevicePlatform;
  const Result run = Peisim("--platform " + file + " --image " + TEST_DEVICEINSTRUCTIONPEIM + " --json");
  ASSERT_EQ(run.status, 0) << run.out;
  const std::vector<uint32_t> expected = {
      0x5a,        // IN AL, 0x80
      0xBEEF,      // IN AX, DX (0xCFC)
      0x80000000,  // IN EAX, DX (0xCF8)
      0x04030201,  // REP INSB from 0x60: the four values in turn
      0xCAFEF00D,  // a 4-byte MMIO load
      0x44,        // a 1-byte load of a register of any width: its low byte
      0xFEE00900,  // RDMSR 0x1B: EAX
      0x1,         //   and EDX
      0xFEE00800,  // RDMSR after WRMSR of a writable MSR: what was written
      0xD,         // CPUID leaf 0: EAX, EBX, ECX, EDX
      0x756E6547, 0x6C65746E, 0x49656E69,
  };
  EXPECT_EQ(DeviceReads(run.out), expected) << run.out;

  const struct {
    const char *dropped;  // the platform file without its first entry of this kind
    const char *fault;
  } cases[] = {
      {"[[io_port]]", "IN: port 0x0080, 1 byte wide, is not described by the platform"},
      {"[[msr]]", "RDMSR: MSR 0x0000001b is not described by the platform"},
      {"[[cpuid]]", "CPUID: leaf 0x00000000, subleaf 0x00000000, is not described by the platform"},
      {"[[mmio]]", "unmapped read at 0xfed00000"},
  };
  for (const auto &c : cases) {
    std::string platform = DevicePlatform;
    const size_t from = platform.find(c.dropped);
    const size_t to = platform.find("[[", from + 2);
    platform.erase(from, to == std::string::npos ? std::string::npos : to - from);
    const std::string dropped = scratch / "dropped.toml";
    std::ofstream(dropped) << platform;
    const Result faulted = Peisim("--platform " + dropped + " --image " + TEST_DEVICEINSTRUCTIONPEIM);
    EXPECT_EQ(faulted.status, 1) << c.dropped << ": " << faulted.out;
    EXPECT_TRUE(Has(faulted.out, c.fault)) << c.dropped << ": " << faulted.out;
  }
}

}  // namespace
