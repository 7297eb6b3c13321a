// EFI_PEI_PCI_CFG2_PPI (PI volume 1): PCI configuration space, which the
// services table's PciCfg slot points at.
#pragma once

#include "PiPei.h"

inline constexpr EFI_GUID gEfiPciCfg2PpiGuid = {
    0x057a449a, 0x1fdc, 0x4c06, {0xbf, 0xc9, 0xf5, 0x3f, 0x6a, 0x99, 0xbb, 0x92}};

enum EFI_PEI_PCI_CFG_PPI_WIDTH : UINT32 {
  EfiPeiPciCfgWidthUint8,
  EfiPeiPciCfgWidthUint16,
  EfiPeiPciCfgWidthUint32,
  EfiPeiPciCfgWidthUint64,
  EfiPeiPciCfgWidthMaximum
};
static_assert(sizeof(EFI_PEI_PCI_CFG_PPI_WIDTH) == 4);

// Address: Register in bits 0-7, Function 8-15, Device 16-23, Bus 24-31 and,
// when not zero, an ExtendedRegister in bits 32-63 that replaces Register.
constexpr UINT64 EFI_PEI_PCI_CFG_ADDRESS(UINTN Bus, UINTN Device, UINTN Function, UINTN Register) {
  return UINT64((Bus << 24) | (Device << 16) | (Function << 8) | Register);
}

using EFI_PEI_PCI_CFG2_PPI_IO = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                     CONST EFI_PEI_PCI_CFG2_PPI *This,
                                                     EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address, VOID *Buffer);
using EFI_PEI_PCI_CFG2_PPI_RW = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                     CONST EFI_PEI_PCI_CFG2_PPI *This,
                                                     EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address, VOID *SetBits,
                                                     VOID *ClearBits);

struct EFI_PEI_PCI_CFG2_PPI {
  EFI_PEI_PCI_CFG2_PPI_IO Read;
  EFI_PEI_PCI_CFG2_PPI_IO Write;
  EFI_PEI_PCI_CFG2_PPI_RW Modify;
  UINT16 Segment;
};
static_assert(sizeof(EFI_PEI_PCI_CFG2_PPI) == 16 && __builtin_offsetof(EFI_PEI_PCI_CFG2_PPI, Segment) == 12);
