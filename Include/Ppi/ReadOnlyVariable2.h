// EFI_PEI_READ_ONLY_VARIABLE2_PPI (PI volume 1).
#pragma once

#include "PiPei.h"

// Declared ahead because the function types below take a pointer to the struct that holds them.
struct EFI_PEI_READ_ONLY_VARIABLE2_PPI;

using EFI_PEI_GET_VARIABLE2 = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *This,
                                                   CONST CHAR16 *VariableName, CONST EFI_GUID *VariableGuid,
                                                   UINT32 *Attributes, UINTN *DataSize, VOID *Data);
using EFI_PEI_GET_NEXT_VARIABLE_NAME2 = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *This,
                                                             UINTN *VariableNameSize, CHAR16 *VariableName,
                                                             EFI_GUID *VariableGuid);

// Callers pass the table they found as This, and reach each service by its offset, so the member
// order is part of the interface.
struct EFI_PEI_READ_ONLY_VARIABLE2_PPI {
  EFI_PEI_GET_VARIABLE2 GetVariable;
  EFI_PEI_GET_NEXT_VARIABLE_NAME2 NextVariableName;
};
// Two 4-byte pointers; a build with 8-byte pointers stops here.
static_assert(sizeof(EFI_PEI_READ_ONLY_VARIABLE2_PPI) == 8);
