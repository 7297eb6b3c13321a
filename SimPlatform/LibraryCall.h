// A call of one of the image's library routines after a boot, as the tools
// and tests describe it: DebugPrint(ErrorLevel, Format, ...) or
// DebugAssert(FileName, LineNumber, Description). Its strings are placed in
// the platform's memory when the call is made, so a call is plain data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "SimPlatform/Foundation.h"
#include "SimPlatform/Routines.h"
#include "Support/Expected.h"

namespace sim {

// One variable argument of DebugPrint.
struct GuestArgument {
  enum class Kind { U32, U64, Pointer, AsciiString, Utf16String } kind = Kind::U32;
  uint64_t number = 0;
  std::string text;  // the string kinds: the CHAR8 string's bytes, the CHAR16 string's text in UTF-8

  // Bytes the value takes in the variable argument list.
  size_t bytes() const { return kind == Kind::U64 ? 8 : 4; }
};

struct LibraryCall {
  Routine routine = Routine::DebugPrint;
  uint32_t level = 0;                    // DebugPrint's ErrorLevel
  std::optional<std::string> text;       // DebugPrint's Format or DebugAssert's FileName; none: a null pointer
  std::vector<GuestArgument> arguments;  // DebugPrint's variable arguments
  uint32_t line = 0;                     // DebugAssert's LineNumber
  std::string expression;                // DebugAssert's Description
};

LibraryCall PrintCall(uint32_t level, std::optional<std::string> format, std::vector<GuestArgument> arguments = {});
LibraryCall AssertCall(std::string file, uint32_t line, std::string expression);

// Places a NUL-terminated CHAR8 string; 0 when the platform has no room.
GuestAddress PlaceString(Foundation &platform, const std::string &text);

// The call's cdecl argument words, each string placed in the platform's
// memory (a UINT64 is two words, low half first). An error when they do
// not fit.
support::Expected<std::vector<uint32_t>> PlaceCall(Foundation &platform, const LibraryCall &call);

}  // namespace sim
