// A service the emulated machine cannot serve: CopyMem from an address
// where it has neither memory nor a device. CopyMem returns nothing, so it
// cannot refuse; the platform ends the run there, naming the service,
// rather than copy nothing silently. The marker HOB shows the PEIM got as
// far as the call; its return is never reached.
#include "TestPeims/TestPeim.h"

namespace {

// 0a3d5f17-8c42-4e9b-a6d1-5b07e3c94f28
constexpr EFI_GUID BeforeCopyGuid = {0x0a3d5f17, 0x8c42, 0x4e9b, {0xa6, 0xd1, 0x5b, 0x07, 0xe3, 0xc9, 0x4f, 0x28}};

// In the MMIO window, which holds only what a platform describes there.
constexpr UINTN Nowhere = 0xE0000000;

}  // namespace

extern "C" EFI_STATUS EFIAPI PeimEntry(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **PeiServices) {
  UINT8 Buffer[16] = {};
  CHECK(AddMarker(PeiServices, BeforeCopyGuid, 1) == EFI_SUCCESS);
  (*PeiServices)->CopyMem(Buffer, reinterpret_cast<VOID *>(Nowhere), sizeof(Buffer));
  return CheckFailed(__LINE__);
}
