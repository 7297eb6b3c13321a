#include "AssertionSites.h"
#include "Library/BaseMemoryLib.h"
#include "StringInstructions.h"

extern "C" VOID *EFIAPI CopyMem(VOID *DestinationBuffer, CONST VOID *SourceBuffer, UINTN Length) {
  if (Length == 0) {
    return DestinationBuffer;
  }
  UINTN To = UINTN(DestinationBuffer);
  UINTN From = UINTN(SourceBuffer);
  bool InRange = true;
  if ((Length - 1) > (MAX_ADDRESS - To)) {
    CheckAssertion(false, AssertCopyDestinationInRange);
    InRange = false;
  }
  if ((Length - 1) > (MAX_ADDRESS - From)) {
    CheckAssertion(false, AssertCopySourceInRange);
    InRange = false;
  }
  if (!InRange || To == From) {
    return DestinationBuffer;
  }

  // Unsigned: true for a destination below the source or past its end.
  if (To - From >= Length) {
    CopyUpwards(To, From, Length);
  } else {  // the destination overlaps the source's tail
    CopyDownwards(To, From, Length);
  }
  return DestinationBuffer;
}
