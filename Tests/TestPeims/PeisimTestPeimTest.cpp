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
