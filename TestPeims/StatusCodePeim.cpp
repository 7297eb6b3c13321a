// Status-code routing: this PEIM installs an EFI_PEI_PROGRESS_CODE_PPI and
// registers a listener through the platform's EFI_PEI_RSC_HANDLER_PPI; a
// code it reports reaches both from within ReportStatusCode. Each leaves a
// marker HOB carrying the code's Value.
#include "Ppi/ReportStatusCodeHandler.h"
#include "Ppi/StatusCode.h"
#include "TestPeims/TestPeim.h"

namespace {

// Each receiver has its own marker GUID, so CountMarkers can tell which of the two a report
// reached.
constexpr EFI_GUID ProgressMarker = {0x0a6c3e81, 0x92d4, 0x4e57, {0xb3, 0x08, 0x7c, 0x1f, 0x65, 0xa2, 0xd9, 0x4e}};
constexpr EFI_GUID ListenerMarker = {0xc4f21b93, 0x6e0a, 0x47d8, {0x81, 0x5b, 0x3a, 0xe7, 0x0d, 0x92, 0xc6, 0x35}};
constexpr EFI_GUID Caller = {0x6b93d0a2, 0x1f47, 0x4c3e, {0xa0, 0x7e, 0x58, 0x2c, 0xb1, 0x49, 0xe3, 0x0d}};

constexpr EFI_STATUS_CODE_TYPE ProgressCode = 0x00000001;  // EFI_PROGRESS_CODE
constexpr EFI_STATUS_CODE_VALUE First = 0x03020001;
constexpr EFI_STATUS_CODE_VALUE Second = 0x03020002;

// Adds its marker only when the type and the caller GUID arrive as PeimEntry passed them, so an
// argument lost in routing shows up as a missing marker. The null test has to come before
// SameGuid, which is given the dereferenced pointer.
EFI_STATUS EFIAPI ProgressReportStatusCode(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                                           EFI_STATUS_CODE_VALUE Value, UINT32, CONST EFI_GUID *CallerId,
                                           CONST EFI_STATUS_CODE_DATA *) {
  if (Type != ProgressCode || CallerId == nullptr || !SameGuid(*CallerId, Caller)) return EFI_INVALID_PARAMETER;
  return AddMarker(PeiServices, ProgressMarker, Value);
}

EFI_STATUS EFIAPI Listener(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                           EFI_STATUS_CODE_VALUE Value, UINT32 Instance, CONST EFI_GUID *,
                           CONST EFI_STATUS_CODE_DATA *) {
  // 7 is the instance PeimEntry reports with. This receiver checks the instance and leaves the
  // caller GUID to ProgressReportStatusCode.
  if (Type != ProgressCode || Instance != 7) return EFI_INVALID_PARAMETER;
  return AddMarker(PeiServices, ListenerMarker, Value);
}

constexpr EFI_PEI_PROGRESS_CODE_PPI ProgressCodePpi = {&ProgressReportStatusCode};
// A list of one: the terminate flag stops InstallPpi from reading past this descriptor.
// Installation records pointers, so the descriptor and the PPI have static storage and outlast
// PeimEntry.
constexpr EFI_PEI_PPI_DESCRIPTOR ProgressCodeDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, const_cast<EFI_GUID *>(&gEfiPeiStatusCodePpiGuid),
    const_cast<EFI_PEI_PROGRESS_CODE_PPI *>(&ProgressCodePpi)};

}  // namespace

extern "C" EFI_STATUS EFIAPI PeimEntry(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **PeiServices) {
  const EFI_PEI_SERVICES *Services = *PeiServices;
  EFI_PEI_RSC_HANDLER_PPI *Router = nullptr;
  CHECK(Services->LocatePpi(PeiServices, &gEfiPeiRscHandlerPpiGuid, 0, nullptr, reinterpret_cast<VOID **>(&Router)) ==
        EFI_SUCCESS);
  CHECK(Router->Register(&Listener) == EFI_SUCCESS);
  // A repeated registration must be refused; a second entry for Listener could leave two markers
  // for one report.
  CHECK(Router->Register(&Listener) == EFI_ALREADY_STARTED);
  CHECK(Router->Register(nullptr) == EFI_INVALID_PARAMETER);
  CHECK(Services->InstallPpi(PeiServices, &ProgressCodeDescriptor) == EFI_SUCCESS);

  CHECK(Services->ReportStatusCode(PeiServices, ProgressCode, First, 7, &Caller, nullptr) == EFI_SUCCESS);
  // Counted as soon as the call returns, so both receivers must have run inside it.
  CHECK(CountMarkers(PeiServices, ProgressMarker) == 1 && CountMarkers(PeiServices, ListenerMarker) == 1);

  CHECK(Router->Unregister(&Listener) == EFI_SUCCESS);
  CHECK(Router->Unregister(&Listener) == EFI_NOT_FOUND);
  CHECK(Services->ReportStatusCode(PeiServices, ProgressCode, Second, 7, &Caller, nullptr) == EFI_SUCCESS);
  // With Listener unregistered, the second report takes the progress count from 1 to 2 while the
  // listener count stays at 1.
  CHECK(CountMarkers(PeiServices, ProgressMarker) == 2 && CountMarkers(PeiServices, ListenerMarker) == 1);
  return EFI_SUCCESS;
}
