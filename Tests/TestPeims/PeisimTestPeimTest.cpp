// The test PEIMs through peisim, as a user runs any PEIM: the trace names
// every service by its PI name, and a reset or an unserved access ends the
// run by name with its exit status.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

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

}  // namespace
