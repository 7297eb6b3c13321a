// The test PEIMs through peisim, as a user runs any PEIM: the trace names
// every service by its PI name, and a reset or an unserved access ends the
// run by name with its exit status.
#include <gtest/gtest.h>

#include <string>

#include "Tests/Tools/RunPeisim.h"

namespace {

using peisimtest::Peisim;
using peisimtest::Result;

bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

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

TEST(PeisimTestPeims, UnservedDeviceAccessIsAFaultNamingTheMember) {
  const Result run = Peisim(std::string("--image ") + TEST_DEVICEPEIM);
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_TRUE(Has(run.out, "service fault")) << run.out;
  EXPECT_TRUE(Has(run.out, "CpuIo.IoRead8: ")) << run.out;
}

}  // namespace
