// What the test PEIMs share. Each PEIM exercises one family of PEI services
// and checks every answer against what PI gives for it. A PEIM has no
// writable data: what it must remember, or show the test, it keeps in
// GUID-extension HOBs of its own ("marker" HOBs), as a PEIM hands data on.
//
// A failed check returns an OEM error (both high bits set, as UEFI reserves
// for OEM codes) that carries the source line of the check.
#pragma once

#include "PiPei.h"

constexpr EFI_STATUS CheckFailed(UINTN Line) { return 0xC0000000u | Line; }
#define CHECK(condition)                                 \
  do {                                                   \
    if (!(condition)) return CheckFailed(__LINE__);      \
  } while (0)

inline bool SameGuid(const EFI_GUID &a, const EFI_GUID &b) {
  const UINT8 *x = reinterpret_cast<const UINT8 *>(&a);
  const UINT8 *y = reinterpret_cast<const UINT8 *>(&b);
  for (UINTN index = 0; index < sizeof(EFI_GUID); ++index) {
    if (x[index] != y[index]) return false;
  }
  return true;
}

inline EFI_HOB_GENERIC_HEADER *NextHob(EFI_HOB_GENERIC_HEADER *Hob) {
  return reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<UINT8 *>(Hob) + Hob->HobLength);
}

inline EFI_HOB_GENERIC_HEADER *HobList(CONST EFI_PEI_SERVICES **PeiServices) {
  VOID *List = nullptr;
  if (EFI_ERROR((*PeiServices)->GetHobList(PeiServices, &List))) return nullptr;
  return static_cast<EFI_HOB_GENERIC_HEADER *>(List);
}

// The HOBs a test PEIM walks are few; a longer list means a broken one.
inline constexpr UINTN MaxHobs = 512;

// How many GUID-extension HOBs named Name the list holds.
inline UINTN CountMarkers(CONST EFI_PEI_SERVICES **PeiServices, const EFI_GUID &Name) {
  UINTN Count = 0;
  EFI_HOB_GENERIC_HEADER *Hob = HobList(PeiServices);
  for (UINTN Walked = 0; Hob != nullptr && Walked < MaxHobs && Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
       ++Walked, Hob = NextHob(Hob)) {
    if (Hob->HobType == EFI_HOB_TYPE_GUID_EXTENSION && SameGuid(reinterpret_cast<EFI_HOB_GUID_TYPE *>(Hob)->Name, Name)) {
      ++Count;
    }
  }
  return Count;
}

// A GUID-extension HOB named Name carrying Value, then Second.
inline EFI_STATUS AddMarker(CONST EFI_PEI_SERVICES **PeiServices, const EFI_GUID &Name, UINT32 Value, UINT32 Second = 0) {
  VOID *Hob = nullptr;
  const EFI_STATUS Status =
      (*PeiServices)->CreateHob(PeiServices, EFI_HOB_TYPE_GUID_EXTENSION, sizeof(EFI_HOB_GUID_TYPE) + 8, &Hob);
  if (EFI_ERROR(Status)) return Status;
  EFI_HOB_GUID_TYPE *Guid = static_cast<EFI_HOB_GUID_TYPE *>(Hob);
  Guid->Name = Name;
  UINT32 *Data = reinterpret_cast<UINT32 *>(Guid + 1);
  Data[0] = Value;
  Data[1] = Second;
  return EFI_SUCCESS;
}
