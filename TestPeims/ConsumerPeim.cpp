// The consumer of the producer test PEIM's PPI: locates it, checks what it
// was given, calls its Add member and leaves a marker HOB carrying the sum
// (2 + 3). Without the producer, LocatePpi's EFI_NOT_FOUND is the entry
// point's status.
#include "ProducerPpi.h"
#include "TestPeim.h"

namespace {
constexpr EFI_GUID SumMarker = {0x8e41b7d2, 0x5c06, 0x4a9f, {0x83, 0x1d, 0x6f, 0xa0, 0x2b, 0xe9, 0x54, 0xc3}};
}  // namespace

extern "C" EFI_STATUS EFIAPI PeimEntry(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **PeiServices) {
  EFI_PEI_PPI_DESCRIPTOR *Descriptor = nullptr;
  PRODUCER_PPI *Producer = nullptr;
  const EFI_STATUS Located = (*PeiServices)->LocatePpi(PeiServices, const_cast<EFI_GUID *>(&ProducerPpiGuid), 0,
                                                       &Descriptor, reinterpret_cast<VOID **>(&Producer));
  if (Located != EFI_SUCCESS) return Located;
  CHECK(Descriptor != nullptr && Descriptor->Ppi == Producer && Producer->Revision == ProducerPpiRevision);
  UINT32 Sum = 0;
  CHECK(Producer->Add(2, 3, &Sum) == EFI_SUCCESS && Sum == 5);
  return AddMarker(PeiServices, SumMarker, Sum);
}
