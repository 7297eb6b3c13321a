// The debug library: assertion reports and debug messages, both sent as
// status codes for a listener elsewhere to format.
#pragma once

#include "Base.h"

// The error level of the kit's own error message (a bit of the debug level mask).
inline constexpr UINTN DEBUG_ERROR = 0x80000000;

extern "C" {
// Sends an unrecovered-error status code naming FileName, LineNumber and
// Description, then returns: an assertion is a report, never a stop.
VOID EFIAPI DebugAssert(CONST CHAR8 *FileName, UINTN LineNumber, CONST CHAR8 *Description);

// Sends Format and a packed copy of its arguments as a debug status code,
// when ErrorLevel passes the mask held in "EFIDebug".
VOID EFIAPI DebugPrint(UINTN ErrorLevel, CONST CHAR8 *Format, ...);
}
