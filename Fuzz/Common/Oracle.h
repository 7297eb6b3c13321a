// Runs a scenario on an engine and judges what the module handed on against
// the reference model. Every HOB and every status code is compared byte for
// byte on every input, so a byte the module leaves unwritten (it must be
// zero) or a stack byte that leaks out is caught as surely as a wrong
// status, a missing record or a wrong argument.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "Fuzz/Common/ReferenceModel.h"
#include "SimPlatform/Engine.h"

namespace fuzzing {

struct Observed {
  Outcome outcome;
  std::vector<uint32_t> printWords;  // DebugPrint's argument words as passed
};

Observed RunScenario(sim::Engine &engine, const Scenario &scenario);

// Aborts, after printing where the run and the model part, unless they agree.
void RequireAsPredicted(const Scenario &scenario, const Observed &observed);

inline void Require(bool holds, const char *what) {
  if (!holds) {
    fprintf(stderr, "fuzz oracle: %s\n", what);
    abort();
  }
}

}  // namespace fuzzing
