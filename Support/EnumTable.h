// Tables keyed by an enumeration: one constexpr array of rows, one row per
// enumerator in the order of the enumeration, so that a row is found by
// indexing and a row missing, doubled or out of place stops the build
// (static_assert(OneRowEach(...)) beside the table).
#pragma once

#include <cstddef>

namespace support {

// True when table holds one row per enumerator of Enum (whose last
// enumerator is Count), each row's key its own enumerator.
template <typename Enum, typename Row, size_t Rows>
constexpr bool OneRowEach(const Row (&table)[Rows], Enum Row::*key) {
  if (Rows != size_t(Enum::Count)) return false;
  for (size_t index = 0; index < Rows; ++index) {
    if (size_t(table[index].*key) != index) return false;
  }
  return true;
}

}  // namespace support
