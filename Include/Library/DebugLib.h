// The debug library: assertion reports and debug messages, both sent as
// status codes for a listener elsewhere to format.
#pragma once

#include "Base.h"

// Error levels (bits of the debug level mask).
inline constexpr UINTN DEBUG_INIT = 0x00000001;
inline constexpr UINTN DEBUG_WARN = 0x00000002;
inline constexpr UINTN DEBUG_INFO = 0x00000040;
inline constexpr UINTN DEBUG_VERBOSE = 0x00400000;
inline constexpr UINTN DEBUG_ERROR = 0x80000000;

extern "C" {
// Sends an unrecovered-error status code naming FileName, LineNumber and
// Description, then returns: an assertion is a report, never a stop.
VOID EFIAPI DebugAssert(CONST CHAR8 *FileName, UINTN LineNumber, CONST CHAR8 *Description);

// Sends Format and a packed copy of its arguments as a debug status code,
// when ErrorLevel passes the mask held in "EFIDebug".
VOID EFIAPI DebugPrint(UINTN ErrorLevel, CONST CHAR8 *Format, ...);
}
