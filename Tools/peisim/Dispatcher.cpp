/*
 * Works through peims_ in passes and tests each PEIM against the PPIs installed at that moment, so
 * one that installs a PPI can release a later one in the same pass. ran_ and passes_ outlive a
 * call of Run, so a second call resumes with the PEIMs still waiting and numbers its passes
 * onward.
 */
#include "Tools/peisim/Dispatcher.h"

#include <utility>

namespace peisim {

// The opcode check comes before Evaluate, so an expression with an opcode foreign to PEI is
// refused without being evaluated.
bool Dispatcher::Ready(size_t index, const DispatchTarget &target, std::string &falseTerm) const {
  const Peim &peim = peims_[index];
  falseTerm = peim.notRunnable;
  if (!falseTerm.empty()) return false;
  if (!peim.depex) return true;
  falseTerm = fv::NotPeiOpcode(*peim.depex);
  if (!falseTerm.empty()) return false;
  const fv::DepexOutcome outcome = fv::Evaluate(*peim.depex, target.installed);
  falseTerm = outcome.falseTerm;
  return outcome.satisfied;
}

void Dispatcher::Run(const DispatchTarget &target) {
  // Every pass but the last dispatches one PEIM at least, so there are at
  // most one more passes than PEIMs.
  const auto note = [&](DispatchNote::Kind kind, size_t peim = 0, const std::string &falseTerm = "") {
    if (target.note) target.note({kind, unsigned(passes_.size() + 1), peim, falseTerm});
  };
  while (!target.halted()) {
    DispatchPass pass;
    for (size_t index = 0; index < peims_.size() && !target.halted(); ++index) {
      if (ran_[index]) continue;
      std::string falseTerm;
      if (Ready(index, target, falseTerm)) {
        if (pass.dispatched.empty()) note(DispatchNote::Kind::Pass);
        note(DispatchNote::Kind::Dispatch, index);
        // Marked before the entry point runs, so a PEIM that faults is not entered again by a
        // later pass.
        ran_[index] = true;
        pass.dispatched.push_back({index, target.run(peims_[index])});
      } else {
        pass.waiting.push_back({index, std::move(falseTerm)});
      }
    }
    const bool progressed = !pass.dispatched.empty();
    // A pass that finds nothing to run is shown once, for what it left waiting.
    if (progressed || (!pass.waiting.empty() && (passes_.empty() || !passes_.back().dispatched.empty()))) {
      if (!progressed) note(DispatchNote::Kind::Pass);
      for (const WaitingPeim &waiting : pass.waiting) note(DispatchNote::Kind::Waiting, waiting.peim, waiting.falseTerm);
      passes_.push_back(std::move(pass));
    }
    if (!progressed) return;
  }
}

DispatchRecord Dispatcher::Record(const DispatchTarget &target) const {
  DispatchRecord record;
  record.passes = passes_;
  for (size_t index = 0; index < peims_.size(); ++index) {
    if (ran_[index]) continue;
    std::string falseTerm;
    // Tested afresh, so the false term reflects the PPIs installed now.
    if (Ready(index, target, falseTerm)) falseTerm = "the platform stopped before it could run";
    record.neverRan.push_back({index, std::move(falseTerm)});
  }
  return record;
}

}  // namespace peisim
