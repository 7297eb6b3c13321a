// Names of memory allocation HOBs (PI volume 3).
#pragma once

#include "Base.h"

// EFI_HOB_MEMORY_ALLOC_STACK_GUID: the allocation holds the boot processor's stack.
inline constexpr EFI_GUID gEfiHobMemoryAllocStackGuid = {
    0x4ed4bf27, 0x4092, 0x42e9, {0x80, 0x7d, 0x52, 0x7b, 0x1d, 0x00, 0xc9, 0xbd}};
