// EFI_PEI_RSC_HANDLER_PPI (PI volume 3, report status code routers): a
// listener registers a callback that sees every status code reported.
#pragma once

#include "PiPei.h"

inline constexpr EFI_GUID gEfiPeiRscHandlerPpiGuid = {
    0x0065d394, 0x9951, 0x4144, {0x82, 0xa3, 0x0a, 0xfc, 0x85, 0x79, 0xc2, 0x51}};

using EFI_PEI_RSC_HANDLER_CALLBACK = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                          EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                                          UINT32 Instance, CONST EFI_GUID *CallerId,
                                                          CONST EFI_STATUS_CODE_DATA *Data);
using EFI_PEI_RSC_HANDLER_REGISTER = EFI_STATUS(EFIAPI *)(EFI_PEI_RSC_HANDLER_CALLBACK Callback);
using EFI_PEI_RSC_HANDLER_UNREGISTER = EFI_STATUS(EFIAPI *)(EFI_PEI_RSC_HANDLER_CALLBACK Callback);

// Neither service takes a context or returns a handle, so the callback's address alone identifies
// a registration: Unregister needs the same pointer that Register was given.
struct EFI_PEI_RSC_HANDLER_PPI {
  EFI_PEI_RSC_HANDLER_REGISTER Register;
  // Both members have the same signature, so exchanging them would compile and keep the size at 8,
  // yet turn each call into its opposite.
  EFI_PEI_RSC_HANDLER_UNREGISTER Unregister;
};
static_assert(sizeof(EFI_PEI_RSC_HANDLER_PPI) == 8);
