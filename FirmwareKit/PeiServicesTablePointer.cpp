#include "AssertionSites.h"
#include "Library/BaseLib.h"
#include "Library/PeiServicesTablePointerLib.h"

// On IA-32 the PEI Foundation keeps the services pointer in the 4 bytes just
// below the IDT base.
extern "C" CONST EFI_PEI_SERVICES **EFIAPI GetPeiServicesTablePointer(VOID) {
  IA32_DESCRIPTOR Idtr;  // SIDT stores all of it
  AsmReadIdtr(&Idtr);
  CONST EFI_PEI_SERVICES **PeiServices = nullptr;
  __builtin_memcpy(&PeiServices, reinterpret_cast<CONST UINT8 *>(Idtr.Base) - sizeof(UINTN), sizeof(PeiServices));
  // An empty slot is not reported (AssertPeiServicesPresent): the report would
  // need this very pointer and come straight back here. Callers test for null.
  return PeiServices;
}
