#pragma once

#include "PiPei.h"

extern "C" {
// The services pointer the PEI Foundation keeps in the 4 bytes just below
// the IDT base. Null when that slot is empty: no report is possible then,
// since every report itself goes through the services pointer.
CONST EFI_PEI_SERVICES **EFIAPI GetPeiServicesTablePointer(VOID);
}
