#include "AssertionSites.h"
#include "Library/BaseMemoryLib.h"
#include "Library/HobLib.h"
#include "Library/PeiServicesTablePointerLib.h"

namespace {

// HobLength is a UINT16 and the Foundation keeps lengths in 8-byte steps.
constexpr UINTN MaxHobLength = 0xFFF8;

// A HOB of HeaderLength + DataLength bytes, or null (reported) when the
// Foundation cannot create it or the length does not fit a HOB.
VOID *CreateHob(UINT16 Type, UINTN HeaderLength, UINTN DataLength) {
  VOID *Hob = nullptr;
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesTablePointer();
  if (PeiServices == nullptr || DataLength > MaxHobLength - HeaderLength ||
      EFI_ERROR((*PeiServices)->CreateHob(PeiServices, Type, UINT16(HeaderLength + DataLength), &Hob))) {
    Hob = nullptr;
  }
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
  Hob->Name = *Guid;
  return CopyMem(Hob + 1, Data, DataLength);
}
