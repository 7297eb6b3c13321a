/*
 * Guards the seam's IDTR read: a failed pointer check returns with nothing stored.
 */
#include "AssertionSites.h"
#include "FirmwareKit/IdtrSeam.h"
#include "Library/BaseLib.h"

extern "C" VOID EFIAPI AsmReadIdtr(IA32_DESCRIPTOR *Idtr) {
  if (!CheckAssertion(Idtr != nullptr, AssertIdtrPresent)) {
    return;
  }
  InternalX86ReadIdtr(Idtr);
}
