// Entry point and notification of the debug-level hand-off PEIM.
#include "DebugLevelPei/DebugLevelPei.h"

#include "Guid/DebugLevel.h"
#include "Library/HobLib.h"
#include "Library/PeiServicesTablePointerLib.h"
#include "Ppi/ReadOnlyVariable2.h"

// The whole notify list: one callback entry that also terminates the list.
// Constant image data, used in place from flash.
extern "C" constinit CONST EFI_PEI_NOTIFY_DESCRIPTOR ReadOnlyVariable2Notify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    const_cast<EFI_GUID *>(&gEfiPeiReadOnlyVariable2PpiGuid),
    OnReadOnlyVariable2Installed,
};
static_assert(EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK + EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST == 0x80000020);

extern "C" EFI_STATUS EFIAPI DebugLevelPeimEntry(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **PeiServices) {
  return (*PeiServices)->NotifyPpi(PeiServices, &ReadOnlyVariable2Notify);
}

// Runs on every installation of the variable PPI. It ignores its arguments:
// it reads through instance 0 of the PPI, located afresh.
extern "C" EFI_STATUS EFIAPI OnReadOnlyVariable2Installed(EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *) {
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesTablePointer();
  if (PeiServices == nullptr) {
    return EFI_NOT_READY;  // empty services slot: nothing can be read or built
  }

  VOID *Interface = nullptr;
  EFI_STATUS Status =
      (*PeiServices)->LocatePpi(PeiServices, &gEfiPeiReadOnlyVariable2PpiGuid, 0, nullptr, &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Variable = static_cast<CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *>(Interface);

  // Zeroed so that a variable shorter than 8 bytes hands on zero bytes, never
  // stale stack contents.
  UINT8 Data[DebugLevelVariableSize] = {};
  UINTN DataSize = sizeof(Data);
  Status = Variable->GetVariable(Variable, DebugLevelVariableName, &DebugLevelVariableGuid, nullptr, &DataSize, Data);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  BuildGuidDataHob(&DebugLevelVariableGuid, Data, sizeof(Data));
  return Status;
}
