// The producer of a PPI another PEIM consumes: installs PRODUCER_PPI, whose
// Add member runs here when the consumer calls it.
#include "TestPeims/ProducerPpi.h"
#include "TestPeims/TestPeim.h"

namespace {

EFI_STATUS EFIAPI Add(UINT32 A, UINT32 B, UINT32 *Sum) {
  if (Sum == nullptr) return EFI_INVALID_PARAMETER;
  *Sum = A + B;
  return EFI_SUCCESS;
}

constexpr PRODUCER_PPI Producer = {ProducerPpiRevision, &Add};
constexpr EFI_PEI_PPI_DESCRIPTOR ProducerDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, const_cast<EFI_GUID *>(&ProducerPpiGuid),
    const_cast<PRODUCER_PPI *>(&Producer)};

}  // namespace

extern "C" EFI_STATUS EFIAPI PeimEntry(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **PeiServices) {
  return (*PeiServices)->InstallPpi(PeiServices, &ProducerDescriptor);
}
