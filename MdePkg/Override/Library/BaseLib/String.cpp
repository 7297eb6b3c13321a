// The module's own bounded ASCII string length.
#include "AssertionSites.h"
#include "Library/BaseLib.h"

namespace {
// Lengths up to this many characters, plus one, pass without a report.
constexpr UINTN AsciiStringLengthLimit = 1000000;
}  // namespace

extern "C" UINTN EFIAPI AsciiStrLen(CONST CHAR8 *String) {
  UINTN Length = 0;
  for (; *String != '\0'; ++String, ++Length) {
    CheckAssertion(Length <= AsciiStringLengthLimit, AssertStringLengthLimit);
  }
  return Length;
}
