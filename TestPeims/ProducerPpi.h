// The PPI the producer test PEIM installs and the consumer test PEIM
// locates: a member that runs in the producer's image, called from the
// consumer's.
#pragma once

#include "PiPei.h"

constexpr EFI_GUID ProducerPpiGuid = {0x2f8d61c4, 0x9a07, 0x4e3b, {0xb5, 0x72, 0x0e, 0x4c, 0x93, 0xa8, 0x16, 0xd7}};

struct PRODUCER_PPI {
  UINT32 Revision;
  // *Sum = A + B.
  EFI_STATUS(EFIAPI *Add)(UINT32 A, UINT32 B, UINT32 *Sum);
};

inline constexpr UINT32 ProducerPpiRevision = 0x00010000;
