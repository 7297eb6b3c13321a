// EFI_PEI_CPU_IO_PPI (PI volume 1): I/O port and memory accesses, which the
// services table's CpuIo slot points at.
#pragma once

#include "PiPei.h"

// Values run from 0 in three groups of four, so the low two bits give the access size, 1 << (Width
// & 3) bytes, and the bits above them the mode: EfiPeiCpuIoWidthFifoUint32 is 6, and 6 & 3 = 2
// gives 4 bytes. Inserting or reordering a name would change the numbers that callers and the
// provider share.
enum EFI_PEI_CPU_IO_PPI_WIDTH : UINT32 {
  EfiPeiCpuIoWidthUint8,
  EfiPeiCpuIoWidthUint16,
  EfiPeiCpuIoWidthUint32,
  EfiPeiCpuIoWidthUint64,
  // Fifo widths keep Address fixed while Buffer advances, as a device's data port needs.
  EfiPeiCpuIoWidthFifoUint8,
  EfiPeiCpuIoWidthFifoUint16,
  EfiPeiCpuIoWidthFifoUint32,
  EfiPeiCpuIoWidthFifoUint64,
  // Fill widths do the reverse: Address advances while the one element in Buffer is used again.
  EfiPeiCpuIoWidthFillUint8,
  EfiPeiCpuIoWidthFillUint16,
  EfiPeiCpuIoWidthFillUint32,
  EfiPeiCpuIoWidthFillUint64,
  // The end mark, 12: one past the last width, so a bound to check against and not a width to
  // pass.
  EfiPeiCpuIoWidthMaximum
};
static_assert(sizeof(EFI_PEI_CPU_IO_PPI_WIDTH) == 4);

using EFI_PEI_CPU_IO_PPI_IO_MEM = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                       CONST EFI_PEI_CPU_IO_PPI *This,
                                                       EFI_PEI_CPU_IO_PPI_WIDTH Width, UINT64 Address, UINTN Count,
                                                       VOID *Buffer);
// Count is in elements of Width, not bytes: EfiPeiCpuIoWidthUint16 with a Count of 3 moves 6
// bytes.
struct EFI_PEI_CPU_IO_PPI_ACCESS {
  EFI_PEI_CPU_IO_PPI_IO_MEM Read;
  EFI_PEI_CPU_IO_PPI_IO_MEM Write;
};

using EFI_PEI_CPU_IO_PPI_IO_READ8 = UINT8(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                    CONST EFI_PEI_CPU_IO_PPI *This, UINT64 Address);
using EFI_PEI_CPU_IO_PPI_IO_READ16 = UINT16(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                      CONST EFI_PEI_CPU_IO_PPI *This, UINT64 Address);
using EFI_PEI_CPU_IO_PPI_IO_READ32 = UINT32(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                      CONST EFI_PEI_CPU_IO_PPI *This, UINT64 Address);
using EFI_PEI_CPU_IO_PPI_IO_READ64 = UINT64(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                      CONST EFI_PEI_CPU_IO_PPI *This, UINT64 Address);
using EFI_PEI_CPU_IO_PPI_IO_WRITE8 = VOID(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                    CONST EFI_PEI_CPU_IO_PPI *This, UINT64 Address, UINT8 Data);
using EFI_PEI_CPU_IO_PPI_IO_WRITE16 = VOID(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                     CONST EFI_PEI_CPU_IO_PPI *This, UINT64 Address, UINT16 Data);
using EFI_PEI_CPU_IO_PPI_IO_WRITE32 = VOID(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                     CONST EFI_PEI_CPU_IO_PPI *This, UINT64 Address, UINT32 Data);
using EFI_PEI_CPU_IO_PPI_IO_WRITE64 = VOID(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                     CONST EFI_PEI_CPU_IO_PPI *This, UINT64 Address, UINT64 Data);
// The memory members have the same types as the I/O ones.
using EFI_PEI_CPU_IO_PPI_MEM_READ8 = EFI_PEI_CPU_IO_PPI_IO_READ8;
using EFI_PEI_CPU_IO_PPI_MEM_READ16 = EFI_PEI_CPU_IO_PPI_IO_READ16;
using EFI_PEI_CPU_IO_PPI_MEM_READ32 = EFI_PEI_CPU_IO_PPI_IO_READ32;
using EFI_PEI_CPU_IO_PPI_MEM_READ64 = EFI_PEI_CPU_IO_PPI_IO_READ64;
using EFI_PEI_CPU_IO_PPI_MEM_WRITE8 = EFI_PEI_CPU_IO_PPI_IO_WRITE8;
using EFI_PEI_CPU_IO_PPI_MEM_WRITE16 = EFI_PEI_CPU_IO_PPI_IO_WRITE16;
using EFI_PEI_CPU_IO_PPI_MEM_WRITE32 = EFI_PEI_CPU_IO_PPI_IO_WRITE32;
using EFI_PEI_CPU_IO_PPI_MEM_WRITE64 = EFI_PEI_CPU_IO_PPI_IO_WRITE64;

struct EFI_PEI_CPU_IO_PPI {
  // Mem comes before Io here, while the single-value members below put I/O first. Both pairs have
  // one type, so swapping them would still compile and pass the size and offset checks.
  EFI_PEI_CPU_IO_PPI_ACCESS Mem;
  EFI_PEI_CPU_IO_PPI_ACCESS Io;
  // The single-value members return the data itself or nothing, with no EFI_STATUS; only Mem and
  // Io can report a failure.
  EFI_PEI_CPU_IO_PPI_IO_READ8 IoRead8;
  EFI_PEI_CPU_IO_PPI_IO_READ16 IoRead16;
  EFI_PEI_CPU_IO_PPI_IO_READ32 IoRead32;
  EFI_PEI_CPU_IO_PPI_IO_READ64 IoRead64;
  EFI_PEI_CPU_IO_PPI_IO_WRITE8 IoWrite8;
  EFI_PEI_CPU_IO_PPI_IO_WRITE16 IoWrite16;
  EFI_PEI_CPU_IO_PPI_IO_WRITE32 IoWrite32;
  EFI_PEI_CPU_IO_PPI_IO_WRITE64 IoWrite64;
  EFI_PEI_CPU_IO_PPI_MEM_READ8 MemRead8;
  EFI_PEI_CPU_IO_PPI_MEM_READ16 MemRead16;
  EFI_PEI_CPU_IO_PPI_MEM_READ32 MemRead32;
  EFI_PEI_CPU_IO_PPI_MEM_READ64 MemRead64;
  EFI_PEI_CPU_IO_PPI_MEM_WRITE8 MemWrite8;
  EFI_PEI_CPU_IO_PPI_MEM_WRITE16 MemWrite16;
  EFI_PEI_CPU_IO_PPI_MEM_WRITE32 MemWrite32;
  EFI_PEI_CPU_IO_PPI_MEM_WRITE64 MemWrite64;
};
// With 4-byte pointers the two pairs take 2 * 8 = 16 bytes and the eight I/O members 32 more,
// which puts MemRead8 at 48; the eight memory members then end the table at 80.
static_assert(sizeof(EFI_PEI_CPU_IO_PPI) == 80 && __builtin_offsetof(EFI_PEI_CPU_IO_PPI, IoRead8) == 16 &&
              __builtin_offsetof(EFI_PEI_CPU_IO_PPI, MemRead8) == 48);
