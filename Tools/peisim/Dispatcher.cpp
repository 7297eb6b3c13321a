#include "Dispatcher.h"

#include <utility>

#include "FirmwareVolume/Layout.h"

namespace peisim {
namespace {

namespace op = fv::depex_opcode;

// BEFORE or AFTER and the file it names, when that is the PEIM's expression.
std::optional<std::pair<uint8_t, support::Guid>> Ordering(const Peim &peim) {
  if (!peim.depex || peim.depex->terms.empty()) return std::nullopt;
  const fv::DepexTerm &first = peim.depex->terms.front();
  if (first.opcode != op::Before && first.opcode != op::After) return std::nullopt;
  return std::pair{first.opcode, first.guid};
}

}  // namespace

std::optional<size_t> Dispatcher::Find(const support::Guid &guid) const {
  for (size_t index = 0; index < peims_.size(); ++index) {
    if (peims_[index].guid == guid) return index;
  }
  return std::nullopt;
}

bool Dispatcher::Ready(size_t index, const DispatchTarget &target, std::string &falseTerm) const {
  const Peim &peim = peims_[index];
  if (!peim.depex) return true;
  if (const auto ordering = Ordering(peim)) {
    const auto other = Find(ordering->second);
    falseTerm = fv::DepexText(fv::Depex{{peim.depex->terms.front()}}) +
                (other ? ": runs only as that file is dispatched" : ": no PEIM of the volume has that name");
    return false;
  }
  if (fv::ScheduleOnRequest(*peim.depex)) {
    falseTerm = "SOR: PEI has no Schedule service to request it";
    return false;
  }
  const fv::DepexOutcome outcome = fv::Evaluate(*peim.depex, target.installed);
  falseTerm = outcome.falseTerm;
  return outcome.satisfied;
}

void Dispatcher::Dispatch(size_t index, const DispatchTarget &target, DispatchPass &pass) {
  const auto runOrdered = [&](uint8_t opcode) {
    for (size_t other = 0; other < peims_.size() && !target.halted(); ++other) {
      const auto ordering = Ordering(peims_[other]);
      if (ran_[other] || !ordering || ordering->first != opcode || ordering->second != peims_[index].guid) continue;
      ran_[other] = true;
      pass.dispatched.push_back({other, target.run(peims_[other])});
    }
  };
  runOrdered(op::Before);
  if (target.halted()) return;
  ran_[index] = true;
  pass.dispatched.push_back({index, target.run(peims_[index])});
  runOrdered(op::After);
}

void Dispatcher::Run(const DispatchTarget &target) {
  // Every pass but the last dispatches one PEIM at least, so there are at
  // most one more passes than PEIMs.
  while (!target.halted()) {
    DispatchPass pass;
    for (size_t index = 0; index < peims_.size() && !target.halted(); ++index) {
      if (ran_[index]) continue;
      std::string falseTerm;
      if (Ready(index, target, falseTerm)) {
        Dispatch(index, target, pass);
      } else {
        pass.waiting.push_back({index, std::move(falseTerm)});
      }
    }
    // One found waiting may have run later in the pass, before or after its file.
    std::erase_if(pass.waiting, [&](const WaitingPeim &waiting) { return ran_[waiting.peim]; });
    const bool progressed = !pass.dispatched.empty();
    // A pass that finds nothing to run is shown once, for what it left waiting.
    if (progressed || (!pass.waiting.empty() && (passes_.empty() || !passes_.back().dispatched.empty()))) {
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
    if (Ready(index, target, falseTerm)) falseTerm = "the platform stopped before it could run";
    record.neverRan.push_back({index, std::move(falseTerm)});
  }
  return record;
}

}  // namespace peisim
