#include "AssertionSites.h"
#include "Library/HobLib.h"
#include "Library/PeiServicesTablePointerLib.h"
#include "StringInstructions.h"

namespace {

// HobLength is a UINT16 and the Foundation keeps lengths in 8-byte steps.
constexpr UINTN MaxHobLength = 0xFFF8;

// A HOB of HeaderLength + DataLength bytes, or null (reported) when the
// Foundation cannot create it or the length does not fit a HOB. What the
// service wrote is taken only after a success, as a value of its own: the
// failed paths then need no second look at it after the report.
VOID *CreateHob(UINT16 Type, UINTN HeaderLength, UINTN DataLength) {
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesTablePointer();
  VOID *Created = nullptr;
  bool Made = PeiServices != nullptr && DataLength <= MaxHobLength - HeaderLength &&
              !EFI_ERROR((*PeiServices)->CreateHob(PeiServices, Type, UINT16(HeaderLength + DataLength), &Created));
  VOID *Hob = Made ? Created : nullptr;
  CheckAssertion(Hob != nullptr, AssertHobCreated);
  return Hob;
}

}  // namespace

extern "C" VOID *EFIAPI BuildGuidDataHob(CONST EFI_GUID *Guid, VOID *Data, UINTN DataLength) {
  if (!CheckAssertion(Data != nullptr || DataLength == 0, AssertHobDataPresent)) {
    return nullptr;
  }
  auto *Hob =
      static_cast<EFI_HOB_GUID_TYPE *>(CreateHob(EFI_HOB_TYPE_GUID_EXTENSION, sizeof(EFI_HOB_GUID_TYPE), DataLength));
  if (Hob == nullptr) {
    return nullptr;
  }
  CopyWordsUpwards(UINTN(&Hob->Name), UINTN(Guid), sizeof(EFI_GUID) / sizeof(UINT32));
  // The Foundation has just made room for the data: it overlaps nothing the
  // caller holds, so the copy needs none of CopyMem's checks (for the 8
  // bytes of the module's HOB it is two moves).
  VOID *HobData = Hob + 1;
  if (DataLength != 0) {  // Data may be null then
    __builtin_memcpy(HobData, Data, DataLength);
  }
  return HobData;
}
