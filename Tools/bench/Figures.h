// The cost figures of the shipped image on the emulated platform: its size,
// and the guest instructions and stack depth of each path that boot time and
// the scarce pre-memory stack pay for. peisim-bench prints them and the
// budget test holds them to Tools/bench/budgets.txt.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Emulator/EmulatedEngine.h"
#include "Support/Expected.h"

namespace figures {

struct PathFigures {
  std::string name;         // key stem: <name>_instructions, <name>_stack_bytes
  std::string what;         // one line for the reader
  uint64_t instructions;    // guest instructions of the path alone
  uint32_t stackBytes;      // from the routine's own return address down to the deepest byte used
  // The stack buffers live at the path's deepest point (the frames then on
  // the stack hold them); 0 when it has none to speak of. The stack holds
  // at least these, so stackBytes / bufferBytes is the frames' overhead.
  uint32_t bufferBytes;
  std::string buffers;      // those buffers named, with their sizes, for the reader
};

// Runs every path on the engine, each after a default boot on a fresh
// platform. An error names the path that faulted.
support::Expected<std::vector<PathFigures>> MeasurePaths(emu::EmulatedEngine &engine);

// Every deterministic figure by name, in the order printed: image_bytes,
// then <path>_instructions and <path>_stack_bytes for each path.
struct Figure {
  std::string name;
  uint64_t value;
};
std::vector<Figure> Named(size_t imageBytes, const std::vector<PathFigures> &paths);

}  // namespace figures
