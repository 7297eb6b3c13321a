// The base-library routines the module uses.
#pragma once

#include "PiPei.h"

extern "C" {
// Number of bytes before the NUL; reports every character past the first
// 1,000,001 as an assertion but still counts on to the NUL.
UINTN EFIAPI AsciiStrLen(CONST CHAR8 *String);

// Stores the processor's IDTR.
VOID EFIAPI AsmReadIdtr(IA32_DESCRIPTOR *Idtr);

UINT64 EFIAPI ReadUnaligned64(CONST UINT64 *Buffer);
UINT64 EFIAPI WriteUnaligned64(UINT64 *Buffer, UINT64 Value);
}
