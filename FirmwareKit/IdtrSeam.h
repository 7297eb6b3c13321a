// The one seam between the firmware image and the host build: where the IDTR
// comes from. The image executes SIDT; the host build returns the IDTR of the
// simulated platform. The build picks the implementation.
#pragma once

#include "PiPei.h"

extern "C" VOID EFIAPI InternalX86ReadIdtr(IA32_DESCRIPTOR *Idtr);
