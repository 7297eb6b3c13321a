// A device access through the CPU I/O PPI the services table names: a read
// of I/O port 0x80, returned in the entry point's status.
#include "Ppi/CpuIo.h"
#include "TestPeims/TestPeim.h"

extern "C" EFI_STATUS EFIAPI PeimEntry(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **PeiServices) {
  const EFI_PEI_CPU_IO_PPI *CpuIo = (*PeiServices)->CpuIo;
  CHECK(CpuIo != nullptr);
  return CpuIo->IoRead8(PeiServices, CpuIo, 0x80);
}
