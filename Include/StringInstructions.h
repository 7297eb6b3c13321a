// Block copies, fills and scans with the IA-32 string instructions: one
// instruction for each 4-byte word (or byte) instead of a loop around it.
// Callers keep the direction flag clear, as the calling convention has it on
// entry and on return.
#pragma once

#include "Base.h"

// Copies Length bytes upwards, whole words and then the byte tail: right for
// disjoint areas and for a destination below the source.
inline void CopyUpwards(UINTN To, UINTN From, UINTN Length) {
  UINTN Words = Length / 4;
  __asm__ __volatile__("rep movsl\n\tmovl %3, %%ecx\n\trep movsb"
                       : "+D"(To), "+S"(From), "+c"(Words)
                       : "r"(Length % 4)
                       : "memory");
}

// Copies Length bytes downwards, one at a time from the last: right for a
// destination above the source that overlaps it. Only such an overlap comes
// this way, so the copy is kept short rather than fast.
inline void CopyDownwards(UINTN To, UINTN From, UINTN Length) {
  To += Length - 1;
  From += Length - 1;
  __asm__ __volatile__("std\n\trep movsb\n\tcld" : "+D"(To), "+S"(From), "+c"(Length) : : "memory");
}

// Copies Count 4-byte words upwards.
inline void CopyWordsUpwards(UINTN To, UINTN From, UINTN Count) {
  __asm__ __volatile__("rep movsl" : "+D"(To), "+S"(From), "+c"(Count) : : "memory");
}

// Stores Count 4-byte words of zero.
inline void ZeroWords(UINTN To, UINTN Count) {
  __asm__ __volatile__("rep stosl" : "+D"(To), "+c"(Count) : "a"(0) : "memory");
}

// Stores Length copies of Value.
inline void Fill(UINTN To, UINT8 Value, UINTN Length) {
  UINTN Words = Length / 4;
  __asm__ __volatile__("rep stosl\n\tmovl %3, %%ecx\n\trep stosb"
                       : "+D"(To), "+c"(Words)
                       : "a"(Value * 0x01010101u), "r"(Length % 4)
                       : "memory");
}

// The first of the Length bytes at Cursor that equals Character, or null.
inline CONST CHAR8 *Find(CONST CHAR8 *Cursor, UINTN Length, CHAR8 Character) {
  bool Found = false;
  if (Length != 0) {
    __asm__("repne scasb" : "+D"(Cursor), "+c"(Length), "=@ccz"(Found) : "a"(Character) : "memory");
  }
  return Found ? Cursor - 1 : nullptr;
}
