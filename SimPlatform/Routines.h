// The routines the shipped image exports by name, in one table: the entry
// point the Foundation dispatches and the library routines a tool may call
// inside the image after a boot. The engines find them by these names (the
// emulator in the image's export table, the host build by linking the
// sources), and the image check holds the image to every row.
#pragma once

#include <cstdint>
#include <string_view>

#include "Support/EnumTable.h"

namespace sim {

enum class Routine : uint8_t { EntryPoint, DebugPrint, DebugAssert, AsciiStrLen, Count };

struct RoutineInfo {
  Routine routine;
  std::string_view exportName;
};

inline constexpr RoutineInfo RoutineTable[] = {
    {Routine::EntryPoint, "DebugLevelPeimEntry"},
    {Routine::DebugPrint, "DebugPrint"},
    {Routine::DebugAssert, "DebugAssert"},
    {Routine::AsciiStrLen, "AsciiStrLen"},
};
static_assert(support::OneRowEach(RoutineTable, &RoutineInfo::routine),
              "every routine has its export, in the order of the enumeration");

constexpr std::string_view ExportName(Routine routine) { return RoutineTable[size_t(routine)].exportName; }

}  // namespace sim
