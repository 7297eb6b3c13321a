// The PPI services: InstallPpi with a list of two descriptors, LocatePpi of
// each instance, NotifyPpi with a callback and a dispatch notification in
// one list, ReInstallPpi, and the refusals PI gives for a bad list. Each
// notification leaves a marker HOB: the callback's runs from within the
// installation, the dispatch notification's only once this PEIM returns.
#include "TestPeims/TestPeim.h"

namespace {

constexpr EFI_GUID PpiA = {0x3c1e9a70, 0x5d2b, 0x4f6e, {0x8a, 0x41, 0x0b, 0x97, 0x2e, 0x63, 0xd5, 0x18}};
constexpr EFI_GUID PpiB = {0x9b4f0c21, 0x7e38, 0x4a05, {0xb6, 0x2d, 0xe1, 0x59, 0x84, 0x3a, 0x0c, 0x7f}};
constexpr EFI_GUID CallbackMarker = {0x51a7e2d4, 0x0c93, 0x4b1f, {0x9d, 0x66, 0x2f, 0x08, 0xa3, 0xe5, 0x71, 0xcb}};
constexpr EFI_GUID DispatchMarker = {0xe20b6c5f, 0x43a1, 0x4d87, {0xa5, 0x1c, 0x6b, 0xd2, 0x90, 0x3e, 0x4f, 0x02}};

// The interfaces: what a consumer would call; here only their addresses matter.
struct TestPpi {
  UINT32 Value;
};
constexpr TestPpi InterfaceA = {0xA};
constexpr TestPpi InterfaceB = {0xB};
constexpr TestPpi InterfaceA2 = {0xA2};

constexpr EFI_PEI_PPI_DESCRIPTOR PpiList[] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI, const_cast<EFI_GUID *>(&PpiA), const_cast<TestPpi *>(&InterfaceA)},
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, const_cast<EFI_GUID *>(&PpiB), const_cast<TestPpi *>(&InterfaceB)},
};
constexpr EFI_PEI_PPI_DESCRIPTOR Replacement = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                const_cast<EFI_GUID *>(&PpiA), const_cast<TestPpi *>(&InterfaceA2)};
// A PPI descriptor without EFI_PEI_PPI_DESCRIPTOR_PPI.
constexpr EFI_PEI_PPI_DESCRIPTOR Untyped = {EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, const_cast<EFI_GUID *>(&PpiB),
                                            const_cast<TestPpi *>(&InterfaceB)};

// Each marker carries the Value of the interface the notification was given.
EFI_STATUS EFIAPI OnPpiA(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *Ppi) {
  return AddMarker(const_cast<CONST EFI_PEI_SERVICES **>(PeiServices), CallbackMarker,
                   static_cast<TestPpi *>(Ppi)->Value);
}
EFI_STATUS EFIAPI OnPpiB(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *Ppi) {
  return AddMarker(const_cast<CONST EFI_PEI_SERVICES **>(PeiServices), DispatchMarker,
                   static_cast<TestPpi *>(Ppi)->Value);
}

constexpr EFI_PEI_NOTIFY_DESCRIPTOR NotifyList[] = {
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, const_cast<EFI_GUID *>(&PpiA), &OnPpiA},
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, const_cast<EFI_GUID *>(&PpiB), &OnPpiB},
};

}  // namespace

extern "C" EFI_STATUS EFIAPI PeimEntry(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **PeiServices) {
  const EFI_PEI_SERVICES *Services = *PeiServices;
  VOID *Ppi = nullptr;
  EFI_PEI_PPI_DESCRIPTOR *Descriptor = nullptr;
  CHECK(Services->LocatePpi(PeiServices, const_cast<EFI_GUID *>(&PpiA), 0, nullptr, &Ppi) == EFI_NOT_FOUND);
  CHECK(Services->NotifyPpi(PeiServices, NotifyList) == EFI_SUCCESS);
  CHECK(Services->InstallPpi(PeiServices, &Untyped) == EFI_INVALID_PARAMETER);
  CHECK(Services->InstallPpi(PeiServices, nullptr) == EFI_INVALID_PARAMETER);

  CHECK(Services->InstallPpi(PeiServices, PpiList) == EFI_SUCCESS);
  CHECK(CountMarkers(PeiServices, CallbackMarker) == 1);  // ran before InstallPpi returned
  CHECK(CountMarkers(PeiServices, DispatchMarker) == 0);  // waits for this PEIM to return

  CHECK(Services->LocatePpi(PeiServices, const_cast<EFI_GUID *>(&PpiA), 0, &Descriptor, &Ppi) == EFI_SUCCESS);
  CHECK(Descriptor == &PpiList[0] && Ppi == &InterfaceA);
  CHECK(Services->LocatePpi(PeiServices, const_cast<EFI_GUID *>(&PpiB), 0, &Descriptor, &Ppi) == EFI_SUCCESS);
  CHECK(Descriptor == &PpiList[1] && Ppi == &InterfaceB);
  CHECK(Services->LocatePpi(PeiServices, const_cast<EFI_GUID *>(&PpiA), 1, nullptr, &Ppi) == EFI_NOT_FOUND);

  CHECK(Services->ReInstallPpi(PeiServices, &PpiList[0], &Replacement) == EFI_SUCCESS);
  CHECK(CountMarkers(PeiServices, CallbackMarker) == 2);
  CHECK(Services->LocatePpi(PeiServices, const_cast<EFI_GUID *>(&PpiA), 0, &Descriptor, &Ppi) == EFI_SUCCESS);
  CHECK(Descriptor == &Replacement && Ppi == &InterfaceA2);
  CHECK(Services->ReInstallPpi(PeiServices, &PpiList[0], &Replacement) == EFI_NOT_FOUND);
  return EFI_SUCCESS;
}
