// The PEI dispatcher over a volume's PEIMs: passes over the PEIMs not yet
// run, in file order, each dispatching every PEIM whose dependency
// expression holds against the PPIs installed, until a pass dispatches
// none. A PEIM without a dependency section is taken as TRUE; one whose
// expression holds an opcode PEI does not have (BEFORE, AFTER, SOR) never
// runs, and the opcode is named as its false term; so does one without an
// image the platform can run, and why is named.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Support/Guid.h"
#include "Tools/peisim/Volume.h"

namespace peisim {

struct DispatchedPeim {
  size_t peim = 0;                 // index into the volume's PEIMs
  std::optional<uint32_t> status;  // empty when its entry point faulted
};

struct WaitingPeim {
  size_t peim = 0;
  std::string falseTerm;  // the term of its expression that is false
};

struct DispatchPass {
  std::vector<DispatchedPeim> dispatched;  // in the order they ran
  std::vector<WaitingPeim> waiting;        // left for a later pass
};

struct DispatchRecord {
  std::vector<DispatchPass> passes;
  std::vector<WaitingPeim> neverRan;  // after the last pass, in file order
};

// What the dispatcher does, as it does it: a pass begins (before the first
// PEIM it dispatches, or the ones it leaves waiting; a pass that finds
// nothing to run after another such is not told), a PEIM is about to run,
// the pass left a PEIM waiting (after the PEIMs it ran).
struct DispatchNote {
  enum class Kind { Pass, Dispatch, Waiting };
  Kind kind = Kind::Pass;
  unsigned pass = 0;  // from 1, as DispatchRecord numbers them
  size_t peim = 0;    // Dispatch and Waiting
  std::string falseTerm;  // Waiting
};

// How the dispatcher reaches the platform: whether a PPI is installed, and
// running a PEIM's entry point (its status, empty when it faulted); it
// stops once halted says the platform can run nothing more. note, when
// set, is told of each step.
struct DispatchTarget {
  std::function<bool(const support::Guid &)> installed;
  std::function<std::optional<uint32_t>(const Peim &)> run;
  std::function<bool()> halted;
  std::function<void(const DispatchNote &)> note;
};

class Dispatcher {
 public:
  explicit Dispatcher(const std::vector<Peim> &peims) : peims_(peims), ran_(peims.size(), false) {}

  // Passes until one dispatches nothing; called again after the platform
  // installs PPIs of its own, it goes on with the PEIMs still waiting.
  void Run(const DispatchTarget &target);
  // The passes so far, and the PEIMs that have not run, each with its
  // false term.
  DispatchRecord Record(const DispatchTarget &target) const;

 private:
  // Whether PEIM index may run now; otherwise why not.
  bool Ready(size_t index, const DispatchTarget &target, std::string &falseTerm) const;

  const std::vector<Peim> &peims_;
  std::vector<bool> ran_;
  std::vector<DispatchPass> passes_;
};

}  // namespace peisim
