// What runs the module: the -m32 host build of its sources, or the emulated
// IA-32 machine running the shipped image. Both drive the same Foundation.
#pragma once

#include "SimPlatform/Foundation.h"
#include "SimPlatform/Routines.h"

namespace sim {

class Engine {
 public:
  virtual ~Engine() = default;
  virtual Foundation &Platform() = 0;
  virtual GuestAddress EntryPoint() const = 0;
  // Where the routine of that row of RoutineTable is entered; 0 when the
  // module has no such export.
  virtual GuestAddress RoutineAddress(Routine routine) const = 0;
  // Called before every boot, after the Foundation's reset.
  virtual void BeginBoot() {}
};

}  // namespace sim
