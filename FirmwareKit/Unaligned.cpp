/*
 * Reads and writes UINT64 values at any alignment through fixed-size copies, after a null check; a
 * failed check gives 0 or the unwritten value.
 */
#include "AssertionSites.h"
#include "Library/BaseLib.h"

extern "C" UINT64 EFIAPI ReadUnaligned64(CONST UINT64 *Buffer) {
  if (!CheckAssertion(Buffer != nullptr, AssertReadUnaligned64Buffer)) {
    return 0;
  }
  UINT64 Value;
  __builtin_memcpy(&Value, Buffer, sizeof(Value));
  return Value;
}

extern "C" UINT64 EFIAPI WriteUnaligned64(UINT64 *Buffer, UINT64 Value) {
  if (!CheckAssertion(Buffer != nullptr, AssertWriteUnaligned64Buffer)) {
    return Value;
  }
  __builtin_memcpy(Buffer, &Value, sizeof(Value));
  return Value;
}
