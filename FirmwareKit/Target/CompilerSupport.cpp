// The two routines a freestanding compiler may call on its own (to clear or
// copy a local buffer). There is no runtime library to provide them.
#include "StringInstructions.h"

extern "C" {
void *memset(void *Destination, int Value, decltype(sizeof(0)) Length) {
  Fill(UINTN(Destination), UINT8(Value), Length);
  return Destination;
}

void *memcpy(void *Destination, const void *Source, decltype(sizeof(0)) Length) {
  CopyUpwards(UINTN(Destination), UINTN(Source), Length);
  return Destination;
}
}
