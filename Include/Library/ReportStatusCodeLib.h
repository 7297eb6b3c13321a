#pragma once

#include "PiPei.h"

// Largest status-code data the routine sends: the 20-byte header and
// at most 492 bytes of extended data.
inline constexpr UINTN MAX_EXTENDED_DATA_SIZE = 512;
inline constexpr UINTN MAX_REPORTED_EXTENDED_DATA = MAX_EXTENDED_DATA_SIZE - sizeof(EFI_STATUS_CODE_DATA);
static_assert(MAX_REPORTED_EXTENDED_DATA == 492);

extern "C" {
// Sends a status code whose data is an EFI_STATUS_CODE_DATA header (data type
// ExtendedDataGuid, or the specific-data GUID when null) followed by a copy of
// the extended data. A null CallerId stands for the module's file GUID.
EFI_STATUS EFIAPI ReportStatusCodeEx(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                     CONST EFI_GUID *CallerId, CONST EFI_GUID *ExtendedDataGuid,
                                     CONST VOID *ExtendedData, UINTN ExtendedDataSize);
}
