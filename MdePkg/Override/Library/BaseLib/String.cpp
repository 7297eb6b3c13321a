// The module's own bounded ASCII string length.
#include "AssertionSites.h"
#include "Library/BaseLib.h"
#include "StringInstructions.h"

namespace {
// Lengths up to this many characters, plus one, pass without a report.
constexpr UINTN AsciiStringLengthLimit = 1000000;
}  // namespace

extern "C" UINTN EFIAPI AsciiStrLen(CONST CHAR8 *String) {
  // None of the first Limit + 1 characters is reported: look for the NUL
  // among them with a string scan.
  if (CONST CHAR8 *End = Find(String, AsciiStringLengthLimit + 1, '\0')) {
    return UINTN(End - String);
  }
  // Every character past them is reported, and counting runs on to the NUL.
  CONST CHAR8 *Cursor = String + AsciiStringLengthLimit + 1;
  for (; *Cursor != '\0'; ++Cursor) {
    CheckAssertion(false, AssertStringLengthLimit);
  }
  return UINTN(Cursor - String);
}
