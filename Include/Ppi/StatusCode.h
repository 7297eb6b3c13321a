// EFI_PEI_PROGRESS_CODE_PPI (PI volume 1): what a status-code PEIM installs;
// the Foundation's ReportStatusCode service hands every code to it.
#pragma once

#include "PiPei.h"

inline constexpr EFI_GUID gEfiPeiStatusCodePpiGuid = {
    0x229832d3, 0x7a30, 0x4b36, {0xb8, 0x27, 0xf4, 0x0c, 0xb7, 0xd4, 0x54, 0x36}};

struct EFI_PEI_PROGRESS_CODE_PPI {
  EFI_PEI_REPORT_STATUS_CODE ReportStatusCode;
};
static_assert(sizeof(EFI_PEI_PROGRESS_CODE_PPI) == 4);
