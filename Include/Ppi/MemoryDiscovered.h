// EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI (PI volume 1): the Foundation
// installs it once permanent memory is installed. It has no members.
#pragma once

#include "Base.h"

inline constexpr EFI_GUID gEfiPeiMemoryDiscoveredPpiGuid = {
    0xf894643d, 0xc449, 0x42d1, {0x8e, 0xa8, 0x85, 0xbd, 0xd8, 0xc6, 0x5b, 0xde}};
