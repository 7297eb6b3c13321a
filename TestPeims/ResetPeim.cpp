// ResetSystem2 ends the PEI phase: a warm reset with a status and four bytes
// of reset data. It does not return; if it did, the check says so.
#include "TestPeims/TestPeim.h"

namespace {
constexpr char ResetData[4] = {'P', 'E', 'I', 'M'};
}  // namespace

extern "C" EFI_STATUS EFIAPI PeimEntry(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **PeiServices) {
  (*PeiServices)->ResetSystem2(EfiResetWarm, EFI_ABORTED, sizeof ResetData, const_cast<char *>(ResetData));
  CHECK(false);
  return EFI_SUCCESS;
}
