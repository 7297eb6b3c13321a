// The consumer of the producer test PEIM's PPI: calls its Add member and
// leaves a marker HOB carrying the sum (2 + 3). Dispatched after the
// producer, it finds the PPI with LocatePpi; before it, it asks to be
// called back when the PPI is installed, and the callback runs from within
// the producer's InstallPpi.
#include "TestPeims/ProducerPpi.h"
#include "TestPeims/TestPeim.h"

namespace {

constexpr EFI_GUID SumMarker = {0x8e41b7d2, 0x5c06, 0x4a9f, {0x83, 0x1d, 0x6f, 0xa0, 0x2b, 0xe9, 0x54, 0xc3}};

EFI_STATUS Consume(CONST EFI_PEI_SERVICES **PeiServices, const PRODUCER_PPI *Producer) {
  CHECK(Producer != nullptr && Producer->Revision == ProducerPpiRevision);
  UINT32 Sum = 0;
  CHECK(Producer->Add(2, 3, &Sum) == EFI_SUCCESS && Sum == 5);
  return AddMarker(PeiServices, SumMarker, Sum);
}

EFI_STATUS EFIAPI OnProducerInstalled(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *Ppi) {
  return Consume(const_cast<CONST EFI_PEI_SERVICES **>(PeiServices), static_cast<const PRODUCER_PPI *>(Ppi));
}

constexpr EFI_PEI_NOTIFY_DESCRIPTOR ProducerNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    const_cast<EFI_GUID *>(&ProducerPpiGuid), &OnProducerInstalled};

}  // namespace

extern "C" EFI_STATUS EFIAPI PeimEntry(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **PeiServices) {
  EFI_PEI_PPI_DESCRIPTOR *Descriptor = nullptr;
  PRODUCER_PPI *Producer = nullptr;
  const EFI_STATUS Located = (*PeiServices)->LocatePpi(PeiServices, const_cast<EFI_GUID *>(&ProducerPpiGuid), 0,
                                                       &Descriptor, reinterpret_cast<VOID **>(&Producer));
  if (Located == EFI_NOT_FOUND) return (*PeiServices)->NotifyPpi(PeiServices, &ProducerNotify);
  CHECK(Located == EFI_SUCCESS && Descriptor != nullptr && Descriptor->Ppi == Producer);
  return Consume(PeiServices, Producer);
}
