// One conversion of a debug format, read by the rules the sender packs its
// arguments by, so that each value is found where the sender put it.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "Decoder/FieldFormat.h"
#include "Decoder/PackedArguments.h"

namespace decoder {

struct Conversion {
  FieldOptions field;
  bool isLong = false;  // 'l' or 'L' seen
  // The conversion character; empty when the format ends inside the run of
  // flags, so that there is no conversion.
  std::optional<char> character;
  bool argumentMissing = false;  // a '*' found no value in the list
  size_t end = 0;                // index in the format just past the conversion
};

// Reads the conversion whose '%' lies just before format[start]: flags,
// width and precision digits, '*' (which takes its 4-byte value from
// arguments at once), 'l'/'L', then the conversion character.
Conversion ReadConversion(std::string_view format, size_t start, PackedArguments &arguments);

// Bytes of argument the conversion character takes: 8 or 4 for d, x, X, p
// (by isLong), 4 for s, S, a, g, t, c, r, none for any other character.
size_t ArgumentSize(char character, bool isLong);

}  // namespace decoder
