// The debug-level hand-off PEIM: once the read-only variable PPI is
// installed, it publishes the 8 bytes of "EFIDebug" in a GUID-extension HOB.
#pragma once

#include "PiPei.h"

extern "C" {
EFI_STATUS EFIAPI DebugLevelPeimEntry(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);
EFI_STATUS EFIAPI OnReadOnlyVariable2Installed(EFI_PEI_SERVICES **PeiServices,
                                               EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi);
extern CONST EFI_PEI_NOTIFY_DESCRIPTOR ReadOnlyVariable2Notify;
}
