// The boot mode, the HOB list and the memory services: GetBootMode and
// SetBootMode, GetHobList, AllocatePool, AllocatePages and FreePages before
// and after permanent memory, CopyMem, SetMem, InstallPeiMemory, and
// RegisterForShadow, which has the Foundation call this entry point again
// once memory is installed.
#include "Guid/MemoryAllocationHob.h"
#include "Ppi/MemoryDiscovered.h"
#include "TestPeims/TestPeim.h"

namespace {

// The emulated machine's permanent memory, which a memory-init PEIM of this
// platform installs (on a board, what memory training found).
constexpr EFI_PHYSICAL_ADDRESS MemoryBase = 0x02000000;
constexpr UINT64 MemoryLength = 0x00100000;

// Left by the second call, the one after memory, when its checks passed.
constexpr EFI_GUID ShadowedMarker = {0x7d0f5a3e, 0x2b61, 0x4c8a, {0x9e, 0x14, 0x52, 0x3b, 0xc1, 0x07, 0x6f, 0x21}};

bool IsPageAligned(EFI_PHYSICAL_ADDRESS Address) { return (Address & (EFI_PAGE_SIZE - 1)) == 0; }

// The memory allocation HOB that describes [Base, Base + Length) with type,
// or null.
EFI_HOB_MEMORY_ALLOCATION *FindAllocation(CONST EFI_PEI_SERVICES **PeiServices, EFI_PHYSICAL_ADDRESS Base,
                                          UINT64 Length) {
  EFI_HOB_GENERIC_HEADER *Hob = HobList(PeiServices);
  for (UINTN Walked = 0; Hob != nullptr && Walked < MaxHobs && Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
       ++Walked, Hob = NextHob(Hob)) {
    if (Hob->HobType != EFI_HOB_TYPE_MEMORY_ALLOCATION) continue;
    auto *Allocation = reinterpret_cast<EFI_HOB_MEMORY_ALLOCATION *>(Hob);
    if (Allocation->AllocDescriptor.MemoryBaseAddress == Base && Allocation->AllocDescriptor.MemoryLength == Length) {
      return Allocation;
    }
  }
  return nullptr;
}

// The list starts with the PHIT (version 9) and every HOB's length is a
// non-zero multiple of 8 up to the end-of-list HOB, which the PHIT names.
EFI_STATUS CheckHobList(CONST EFI_PEI_SERVICES **PeiServices) {
  EFI_HOB_GENERIC_HEADER *Hob = HobList(PeiServices);
  CHECK(Hob != nullptr && Hob->HobType == EFI_HOB_TYPE_HANDOFF);
  CHECK(Hob->HobLength == sizeof(EFI_HOB_HANDOFF_INFO_TABLE));
  auto *Phit = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(Hob);
  CHECK(Phit->Version == EFI_HOB_HANDOFF_TABLE_VERSION);
  CHECK(Phit->EfiMemoryBottom <= Phit->EfiFreeMemoryBottom && Phit->EfiFreeMemoryBottom <= Phit->EfiFreeMemoryTop &&
        Phit->EfiFreeMemoryTop <= Phit->EfiMemoryTop);
  UINTN Walked = 0;
  for (; Walked < MaxHobs && Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST; ++Walked, Hob = NextHob(Hob)) {
    CHECK(Hob->HobLength >= sizeof(EFI_HOB_GENERIC_HEADER) && Hob->HobLength % 8 == 0);
  }
  CHECK(Walked < MaxHobs);
  CHECK(EFI_PHYSICAL_ADDRESS(UINTN(Hob)) == Phit->EfiEndOfHobList);
  return EFI_SUCCESS;
}

EFI_STATUS CheckPool(CONST EFI_PEI_SERVICES **PeiServices) {
  UINT8 *Buffer = nullptr;
  CHECK((*PeiServices)->AllocatePool(PeiServices, 24, reinterpret_cast<VOID **>(&Buffer)) == EFI_SUCCESS);
  // The pool is the body of a memory pool HOB.
  auto *Pool = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Buffer - sizeof(EFI_HOB_MEMORY_POOL));
  CHECK(Pool->HobType == EFI_HOB_TYPE_MEMORY_POOL && Pool->HobLength >= sizeof(EFI_HOB_MEMORY_POOL) + 24);
  (*PeiServices)->SetMem(Buffer, 24, 0x5A);
  (*PeiServices)->CopyMem(Buffer + 16, const_cast<char *>("PEI"), 4);
  for (UINTN Index = 0; Index < 16; ++Index) CHECK(Buffer[Index] == 0x5A);
  CHECK(Buffer[16] == 'P' && Buffer[18] == 'I' && Buffer[19] == 0 && Buffer[20] == 0x5A);
  CHECK((*PeiServices)->AllocatePool(PeiServices, 24, nullptr) == EFI_INVALID_PARAMETER);
  return EFI_SUCCESS;
}

// Pages of the type asked for, each allocation described by its HOB, and
// freed whole.
EFI_STATUS CheckPages(CONST EFI_PEI_SERVICES **PeiServices, EFI_PHYSICAL_ADDRESS Bottom, EFI_PHYSICAL_ADDRESS Top) {
  EFI_PHYSICAL_ADDRESS Page = 0;
  CHECK((*PeiServices)->AllocatePages(PeiServices, EfiBootServicesData, 2, &Page) == EFI_SUCCESS);
  CHECK(IsPageAligned(Page) && Page >= Bottom && Page + 2 * EFI_PAGE_SIZE <= Top);
  EFI_HOB_MEMORY_ALLOCATION *Allocation = FindAllocation(PeiServices, Page, 2 * EFI_PAGE_SIZE);
  CHECK(Allocation != nullptr && Allocation->AllocDescriptor.MemoryType == EfiBootServicesData);
  UINT8 *Bytes = reinterpret_cast<UINT8 *>(UINTN(Page));
  (*PeiServices)->SetMem(Bytes, 2 * EFI_PAGE_SIZE, 0xC3);
  CHECK(Bytes[0] == 0xC3 && Bytes[2 * EFI_PAGE_SIZE - 1] == 0xC3);
  CHECK((*PeiServices)->AllocatePages(PeiServices, EfiConventionalMemory, 1, &Page) == EFI_INVALID_PARAMETER);
  CHECK((*PeiServices)->FreePages(PeiServices, Page, 2) == EFI_SUCCESS);
  CHECK((*PeiServices)->FreePages(PeiServices, Page, 2) == EFI_NOT_FOUND);
  CHECK((*PeiServices)->FreePages(PeiServices, Page + 1, 1) == EFI_INVALID_PARAMETER);
  return EFI_SUCCESS;
}

// As a memory-init PEIM does: describe the memory, then install it. The
// HOB list moves into it, and the stack gets its allocation HOB.
EFI_STATUS InstallMemory(CONST EFI_PEI_SERVICES **PeiServices) {
  EFI_HOB_RESOURCE_DESCRIPTOR *Resource = nullptr;
  CHECK((*PeiServices)->CreateHob(PeiServices, EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, sizeof(EFI_HOB_RESOURCE_DESCRIPTOR),
                                  reinterpret_cast<VOID **>(&Resource)) == EFI_SUCCESS);
  Resource->ResourceType = EFI_RESOURCE_SYSTEM_MEMORY;
  Resource->ResourceAttribute =
      EFI_RESOURCE_ATTRIBUTE_PRESENT | EFI_RESOURCE_ATTRIBUTE_INITIALIZED | EFI_RESOURCE_ATTRIBUTE_TESTED;
  Resource->PhysicalStart = MemoryBase;
  Resource->ResourceLength = MemoryLength;
  CHECK((*PeiServices)->InstallPeiMemory(PeiServices, MemoryBase, MemoryLength) == EFI_SUCCESS);

  auto *Phit = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(HobList(PeiServices));
  CHECK(Phit != nullptr && EFI_PHYSICAL_ADDRESS(UINTN(Phit)) >= MemoryBase &&
        EFI_PHYSICAL_ADDRESS(UINTN(Phit)) < MemoryBase + MemoryLength);
  CHECK(Phit->EfiMemoryBottom == MemoryBase && Phit->EfiMemoryTop == MemoryBase + MemoryLength);
  bool Stack = false;
  EFI_HOB_GENERIC_HEADER *Hob = &Phit->Header;
  for (UINTN Walked = 0; Walked < MaxHobs && Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST; ++Walked, Hob = NextHob(Hob)) {
    Stack |= Hob->HobType == EFI_HOB_TYPE_MEMORY_ALLOCATION &&
             SameGuid(reinterpret_cast<EFI_HOB_MEMORY_ALLOCATION *>(Hob)->AllocDescriptor.Name,
                      gEfiHobMemoryAllocStackGuid);
  }
  CHECK(Stack);
  return EFI_SUCCESS;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI PeimEntry(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  const EFI_STATUS Shadow = (*PeiServices)->RegisterForShadow(FileHandle);
  if (Shadow == EFI_ALREADY_STARTED) {
    // The call after memory: the permanent-memory PPI is there, and pages
    // come from the memory installed.
    VOID *Ppi = nullptr;
    CHECK((*PeiServices)->LocatePpi(PeiServices, &gEfiPeiMemoryDiscoveredPpiGuid, 0, nullptr, &Ppi) == EFI_SUCCESS);
    if (EFI_STATUS Status = CheckPages(PeiServices, MemoryBase, MemoryBase + MemoryLength); Status != EFI_SUCCESS) {
      return Status;
    }
    if (EFI_STATUS Status = CheckHobList(PeiServices); Status != EFI_SUCCESS) return Status;
    return AddMarker(PeiServices, ShadowedMarker, 1);
  }
  CHECK(Shadow == EFI_SUCCESS);

  EFI_BOOT_MODE BootMode = 0xFF;
  CHECK((*PeiServices)->GetBootMode(PeiServices, &BootMode) == EFI_SUCCESS && BootMode == BOOT_WITH_FULL_CONFIGURATION);
  CHECK((*PeiServices)->SetBootMode(PeiServices, BOOT_ON_S3_RESUME) == EFI_SUCCESS);
  CHECK((*PeiServices)->GetBootMode(PeiServices, &BootMode) == EFI_SUCCESS && BootMode == BOOT_ON_S3_RESUME);
  CHECK(reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(HobList(PeiServices))->BootMode == BOOT_ON_S3_RESUME);

  if (EFI_STATUS Status = CheckHobList(PeiServices); Status != EFI_SUCCESS) return Status;
  if (EFI_STATUS Status = CheckPool(PeiServices); Status != EFI_SUCCESS) return Status;
  auto *Phit = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(HobList(PeiServices));
  if (EFI_STATUS Status = CheckPages(PeiServices, Phit->EfiFreeMemoryBottom, Phit->EfiMemoryTop); Status != EFI_SUCCESS) {
    return Status;
  }
  if (EFI_STATUS Status = InstallMemory(PeiServices); Status != EFI_SUCCESS) return Status;
  return CheckHobList(PeiServices);
}
