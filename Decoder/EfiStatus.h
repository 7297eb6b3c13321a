// EFI_STATUS names under the decoder's namespace, as the installed decoder
// has always offered them: the vocabulary itself is Support/EfiStatus.h.
#pragma once

#include "Support/EfiStatus.h"

namespace decoder {

using support::EfiStatusEntry;
using support::EfiStatusName;
using support::EfiStatusTable;
using support::ParseEfiStatus;
inline constexpr uint32_t EfiErrorBit = support::efi::ErrorBit;

}  // namespace decoder
