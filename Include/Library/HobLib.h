#pragma once

#include "Base.h"

extern "C" {
// Creates a GUID-extension HOB named Guid holding a copy of DataLength bytes
// of Data; returns the address of the HOB's data, or null when no HOB can be
// created (reported as an assertion).
VOID *EFIAPI BuildGuidDataHob(CONST EFI_GUID *Guid, VOID *Data, UINTN DataLength);
}
