#pragma once

#include "Base.h"

extern "C" {
// Copies Length bytes, also when the areas overlap; returns Destination.
// Copies nothing when Length is 0, when the areas are the same, or when
// either area would run past the top of the address space.
VOID *EFIAPI CopyMem(VOID *DestinationBuffer, CONST VOID *SourceBuffer, UINTN Length);
}
