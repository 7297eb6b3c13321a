// What runs the module: the -m32 host build of its sources, or the emulated
// IA-32 machine running the shipped image. Both drive the same Foundation.
#pragma once

#include "Foundation.h"

namespace sim {

// The library routines a tool may call inside the module after a boot.
enum class Routine { DebugPrint, DebugAssert, AsciiStrLen };

class Engine {
 public:
  virtual ~Engine() = default;
  virtual Foundation &Platform() = 0;
  virtual GuestAddress EntryPoint() const = 0;
  virtual GuestAddress RoutineAddress(Routine routine) const = 0;
  // Called before every boot, after the Foundation's reset.
  virtual void BeginBoot() {}
};

}  // namespace sim
