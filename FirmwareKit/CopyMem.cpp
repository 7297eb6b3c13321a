#include "AssertionSites.h"
#include "Library/BaseMemoryLib.h"

extern "C" VOID *EFIAPI CopyMem(VOID *DestinationBuffer, CONST VOID *SourceBuffer, UINTN Length) {
  if (Length == 0) {
    return DestinationBuffer;
  }
  bool DestinationFits = CheckAssertion((Length - 1) <= (MAX_ADDRESS - UINTN(DestinationBuffer)),
                                        AssertCopyDestinationInRange);
  bool SourceFits = CheckAssertion((Length - 1) <= (MAX_ADDRESS - UINTN(SourceBuffer)), AssertCopySourceInRange);
  if (!DestinationFits || !SourceFits || DestinationBuffer == SourceBuffer) {
    return DestinationBuffer;
  }

  // volatile: keeps the compiler from turning the loops into memmove calls.
  auto *To = static_cast<volatile UINT8 *>(DestinationBuffer);
  auto *From = static_cast<CONST UINT8 *>(SourceBuffer);
  if (To < From || To >= From + Length) {
    for (UINTN Index = 0; Index < Length; ++Index) {
      To[Index] = From[Index];
    }
  } else {  // the destination overlaps the source's tail: copy backwards
    for (UINTN Index = Length; Index-- != 0;) {
      To[Index] = From[Index];
    }
  }
  return DestinationBuffer;
}
