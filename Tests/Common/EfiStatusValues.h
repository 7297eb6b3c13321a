// EFI_STATUS values the tests expect, written from the UEFI list of codes
// (errors have the high bit set), not taken from the code under test.
#pragma once

#include <cstdint>

namespace teststatus {

inline constexpr uint32_t InvalidParameter = 0x80000002;
inline constexpr uint32_t BadBufferSize = 0x80000004;
inline constexpr uint32_t BufferTooSmall = 0x80000005;
inline constexpr uint32_t NotReady = 0x80000006;
inline constexpr uint32_t DeviceError = 0x80000007;
inline constexpr uint32_t OutOfResources = 0x80000009;
inline constexpr uint32_t NotFound = 0x8000000E;
inline constexpr uint32_t WarnStaleData = 0x00000005;

}  // namespace teststatus
