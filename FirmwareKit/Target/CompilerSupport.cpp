// The two routines a freestanding compiler may call on its own (to clear or
// copy a local buffer). There is no runtime library to provide them.
#include "Base.h"

extern "C" {
void *memset(void *Destination, int Value, decltype(sizeof(0)) Length) {
  auto *Bytes = static_cast<volatile UINT8 *>(Destination);  // volatile: keeps this from becoming a call to itself
  while (Length-- != 0) {
    *Bytes++ = static_cast<UINT8>(Value);
  }
  return Destination;
}

void *memcpy(void *Destination, const void *Source, decltype(sizeof(0)) Length) {
  auto *To = static_cast<volatile UINT8 *>(Destination);
  auto *From = static_cast<const UINT8 *>(Source);
  while (Length-- != 0) {
    *To++ = *From++;
  }
  return Destination;
}
}
