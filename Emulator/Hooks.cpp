// The engine's Unicorn hooks: instruction counting a block at a time, the
// budget and the clock over flash and the trap page, the image's blocks
// shown to the observers, the pages guest writes change, service dispatch
// on the trap page (with the callbacks a service runs from within), and
// fault reports that name the exact instruction. A hook that finds a fault
// records it and stops the run; the first fault of a run is the one
// reported.
#include <algorithm>
#include <iterator>
#include <string>

#include "Emulator/EmulatedEngine.h"
#include "Emulator/MemoryMap.h"
#include "Emulator/TranslatorGuard.h"
#include "Emulator/Traps.h"

namespace emu {

void EmulatedEngine::Stop(Fault fault) {
  if (!fault_) fault_ = std::move(fault);
  if (const uc_err error = uc_emu_stop(uc_.get()); error != UC_ERR_OK && fault_->detail.empty()) {
    fault_->detail = UnicornText("stop the run", error);
  }
}

// The clock is read once every ClockInterval instructions, wherever they run.
constexpr uint64_t ClockInterval = 0x10000;

bool EmulatedEngine::ClockRanOut(uint64_t more) const {
  const uint64_t counted = Counted();
  return (counted + more) / ClockInterval != counted / ClockInterval && PastDeadline();
}

// Counts the block's instructions as it starts, and shows it to the
// observers. A block the budget leaves only part of does not run: Run
// executes that part on its own.
void EmulatedEngine::OnFlashBlock(uc_engine *uc, uint64_t address, uint32_t size, void *user) {
  const guard::InHook inHook;  // an abort from here is ours, not Unicorn's
  auto &self = *static_cast<EmulatedEngine *>(user);
  const uint32_t at = uint32_t(address);
  // A loop, or a string instruction repeated, runs the same block again.
  if (self.block_.trap || at != self.block_.address || size != self.block_.size) {
    const uint32_t offset = at - self.flashBase_;  // the hook covers flash only
    const BlockInstructions::Block &block =
        self.blocks_.Decode(at, self.regions_.View(at, std::min(size, self.flashSize_ - offset)));
    self.block_.starts = &block.starts;
    self.block_.devices = &block.devices;
    self.block_.address = at;
    self.block_.size = size;
  }
  self.block_.countedBefore = self.instructions_;
  self.block_.trap = false;
  self.block_.stopped = false;
  self.lastEip_ = at;
  if (!self.block_.devices->empty() && self.HookDeviceInstructions(at, size)) return;
  const std::vector<uint32_t> &starts = *self.block_.starts;
  const uint64_t budget = self.options_.instructionBudget;
  if (self.Counted() + starts.size() > budget) {
    if (self.budgetStop_) {  // already the part the budget leaves: nothing of it fits
      self.Stop(self.BudgetFault(at));
      return;
    }
    self.budgetStop_ = BudgetStop{at, starts[budget - self.Counted()]};
    if (const uc_err error = uc_emu_stop(uc); error != UC_ERR_OK) {
      self.Stop(Fault{FaultKind::EmulatorError, at, at, UnicornText("stop the run", error)});
    }
    return;
  }
  if (self.ClockRanOut(starts.size())) {
    self.Stop(self.TimeLimitFault(at));
    return;
  }
  self.instructions_ += starts.size();
  for (RunObserver *observer : self.observers_) observer->OnBlock(at, size);
}

void EmulatedEngine::OnMemoryAccess(uc_engine *, uc_mem_type, uint64_t, int, int64_t, void *) {}

void EmulatedEngine::OnGuestWrite(uc_engine *, uc_mem_type, uint64_t address, int size, int64_t, void *user) {
  const guard::InHook inHook;  // an abort from here is ours, not Unicorn's
  static_cast<EmulatedEngine *>(user)->regions_.Written(uint32_t(address), uint32_t(size));
}

void EmulatedEngine::StoppedAt(uint32_t eip) {
  if (block_.trap) return;
  const std::vector<uint32_t> &starts = *block_.starts;
  const auto found = std::find(starts.begin(), starts.end(), eip);
  if (found == starts.end()) return;
  instructions_ = block_.countedBefore + uint64_t(found - starts.begin()) + 1;
  lastEip_ = eip;
  block_.stopped = true;
}

uint32_t EmulatedEngine::LastInstruction() const {
  return block_.trap || block_.stopped ? lastEip_ : block_.starts->back();
}

Fault EmulatedEngine::BudgetFault(uint32_t eip) const {
  return Fault{FaultKind::InstructionBudgetExhausted, 0, eip, "after " + std::to_string(Counted()) + " instructions"};
}

Fault EmulatedEngine::TimeLimitFault(std::optional<uint32_t> eip) const {
  return Fault{FaultKind::RunTimeLimitExceeded, 0, eip, "limit " + std::to_string(options_.timeLimit.count()) + " ms"};
}

void EmulatedEngine::OnTrap(uc_engine *uc, uint64_t address, uint32_t, void *user) {
  const guard::InHook inHook;  // an abort from here is ours, not Unicorn's
  auto &self = *static_cast<EmulatedEngine *>(user);
  self.lastEip_ = uint32_t(address);
  self.block_.trap = true;
  if (address == traps::ReturnTrap) {
    // Only the call itself returns here, with its frame popped: a callback
    // that returns or jumps here leaves its service unfinished, and a call
    // that comes back with another ESP broke the calling convention.
    if (!self.services_.empty()) {
      self.Stop(Fault{FaultKind::BadTrapEntry, traps::ReturnTrap, traps::ReturnTrap,
                      "a callback left through the return trap, its service unfinished"});
      return;
    }
    if (uint32_t esp = 0; uc_reg_read(uc, UC_X86_REG_ESP, &esp) != UC_ERR_OK || esp != self.returnEsp_) {
      self.Stop(Fault{FaultKind::BadTrapEntry, traps::ReturnTrap, traps::ReturnTrap,
                      "returned with ESP " + support::Hex32(esp) + ", not " + support::Hex32(self.returnEsp_)});
      return;
    }
    self.returned_ = true;
    if (const uc_err error = uc_emu_stop(uc); error != UC_ERR_OK) {
      self.Stop(Fault{FaultKind::EmulatorError, uint32_t(address), uint32_t(address), UnicornText("stop the run", error)});
    }
    return;
  }
  // Every other entry the guest reaches is its `ret`, the one instruction of
  // the service the guest sees. It is the platform's, not the image's, and
  // counts against the budget and the clock all the same, so that a guest
  // that stays on this page (a chain of returns into its entries) still ends.
  const uint32_t at = uint32_t(address);
  if (self.Counted() + 1 > self.options_.instructionBudget) {
    self.Stop(self.BudgetFault(at));
    return;
  }
  if (self.ClockRanOut(1)) {
    self.Stop(self.TimeLimitFault(at));
    return;
  }
  ++self.trapInstructions_;
  if (address == traps::ResumeTrap) {
    self.ResumeService();
    return;
  }
  self.ServeTrap(uint32_t(address));
}

// At a service entry ESP points at the caller's return address, the
// service's argument words follow. The `ret` at the entry then returns the
// status in EAX.
void EmulatedEngine::ServeTrap(uint32_t address) {
  const std::optional<sim::Service> service = traps::ServiceAt(address);
  if (!service) {
    Stop(Fault{FaultKind::BadTrapEntry, address, address, {}});
    return;
  }
  uint32_t esp = 0;
  if (const uc_err error = uc_reg_read(uc_.get(), UC_X86_REG_ESP, &esp); error != UC_ERR_OK) {
    Stop(Fault{FaultKind::EmulatorError, address, address, UnicornText("read ESP", error)});
    return;
  }
  constexpr unsigned MaxWords = 8;
  const unsigned words = sim::ArgumentWords(*service);
  static_assert(MaxWords > 6, "the widest service takes 6 words");
  uint32_t frame[MaxWords + 1] = {};
  if (words > MaxWords || !regions_.Read(esp, frame, 4 * (words + 1))) {
    const bool returnAddress = regions_.Read(esp, frame, 4);
    const std::string unread = std::to_string(words) + " argument words";
    Stop(InService(Fault{FaultKind::UnreadableServiceArguments, esp, address,
                         returnAddress ? "its " + unread : "its return address and " + unread},
                   *service, esp));
    return;
  }
  const std::span<const uint32_t> arguments(frame + 1, words);
  for (RunObserver *observer : observers_) observer->OnServiceCall(*service, frame[0], arguments);
  const sim::Foundation::Served served = foundation_->BeginServe(*service, arguments);
  // A service the platform ended the run in never returns to the guest:
  // EAX and the trace keep no status it would have returned.
  if (fault_) return;
  if (served.callbacksDue) {
    services_.push_back({*service, esp, served.status});
    RunNextCallback();
    return;
  }
  if (const uc_err error = uc_reg_write(uc_.get(), UC_X86_REG_EAX, &served.status); error != UC_ERR_OK) {
    Stop(Fault{FaultKind::EmulatorError, address, address, UnicornText("set EAX", error)});
    return;
  }
  // A UINT64 result returns in EDX:EAX.
  if (const uint32_t high = foundation_->ResultHigh(); sim::ReturnsWide(*service)) {
    if (const uc_err error = uc_reg_write(uc_.get(), UC_X86_REG_EDX, &high); error != UC_ERR_OK) {
      Stop(Fault{FaultKind::EmulatorError, address, address, UnicornText("set EDX", error)});
      return;
    }
  }
  for (RunObserver *observer : observers_) observer->OnServiceReturn(*service, served.status);
}

// A callback returned to the resume trap with its status in EAX.
void EmulatedEngine::ResumeService() {
  if (services_.empty()) {
    Stop(Fault{FaultKind::BadTrapEntry, traps::ResumeTrap, lastEip_, "no callback was running"});
    return;
  }
  uint32_t eax = 0;
  if (const uc_err error = uc_reg_read(uc_.get(), UC_X86_REG_EAX, &eax); error != UC_ERR_OK) {
    Stop(Fault{FaultKind::EmulatorError, traps::ResumeTrap, traps::ResumeTrap, UnicornText("read EAX", error)});
    return;
  }
  foundation_->CallbackReturned(eax);
  for (RunObserver *observer : observers_) observer->OnLeave(services_.back().callback, eax);
  RunNextCallback();
}

// Enters the innermost service's next callback as a cdecl call below the
// service's frame, returning to the resume trap; when it has none left,
// returns from the service with its status, as the entry's `ret` would.
void EmulatedEngine::RunNextCallback() {
  ServiceInProgress &running = services_.back();
  const ServiceInProgress service = running;
  const std::optional<sim::Foundation::DueCallback> callback = foundation_->NextCallback();
  // A run the Foundation stopped stays stopped: writing EIP from a hook would
  // go on running.
  if (fault_) return;
  uint32_t eip = 0, esp = 0, eax = 0;
  if (callback) {
    std::vector<uint32_t> frame{traps::ResumeTrap};
    frame.insert(frame.end(), callback->arguments.begin(), callback->arguments.end());
    esp = service.esp - 4 * uint32_t(frame.size());
    if (!regions_.Write(esp, frame.data(), 4 * uint32_t(frame.size()))) {
      Stop(Fault{FaultKind::StackOverflow, esp, lastEip_, "no room for a callback's frame"});
      return;
    }
    eip = callback->notify;
    running.callback = eip;
  } else {
    services_.pop_back();
    if (!regions_.Read(service.esp, &eip, 4)) {
      Stop(InService(Fault{FaultKind::UnreadableServiceArguments, service.esp, lastEip_, "its return address"},
                     service.service, std::nullopt));
      return;
    }
    esp = service.esp + 4;
    eax = service.status;
  }
  int registers[] = {UC_X86_REG_EAX, UC_X86_REG_ESP, UC_X86_REG_EIP};
  const void *values[] = {&eax, &esp, &eip};
  if (const uc_err error = uc_reg_write_batch(uc_.get(), registers, const_cast<void *const *>(values), 3);
      error != UC_ERR_OK) {
    Stop(Fault{FaultKind::EmulatorError, eip, lastEip_, UnicornText("enter a callback", error)});
    return;
  }
  for (RunObserver *observer : observers_) {
    if (callback) {
      observer->OnEnter(eip, callback->arguments);
    } else {
      observer->OnServiceReturn(service.service, eax);
    }
  }
}

// A data access stops at its own instruction (EIP is exact there); a fetch
// fails before its block starts, so the instruction that led there is the
// last one that ran.
bool EmulatedEngine::OnInvalidMemory(uc_engine *uc, uc_mem_type type, uint64_t address, int, int64_t, void *user) {
  const guard::InHook inHook;  // an abort from here is ours, not Unicorn's
  auto &self = *static_cast<EmulatedEngine *>(user);
  const uint32_t at = uint32_t(address);
  const bool inFlash = at >= self.flashBase_ && at - self.flashBase_ < self.flashSize_;
  const bool inGuard = at >= map::GuardBase && at < map::StackBase;
  if (type == UC_MEM_READ_PROT) self.trapPageRead_ = true;
  if (type != UC_MEM_FETCH_UNMAPPED && type != UC_MEM_FETCH_PROT) {
    if (uint32_t eip = 0; uc_reg_read(uc, UC_X86_REG_EIP, &eip) == UC_ERR_OK) self.StoppedAt(eip);
  }
  self.Stop(MemoryFault(type, at, self.LastInstruction(), inFlash, inGuard));
  return false;
}

// EIP names the instruction of a fault, and the one after that of a trap
// (int3, int n, into, int1): the trap's instruction is the one before.
void EmulatedEngine::OnInterrupt(uc_engine *uc, uint32_t vector, void *user) {
  const guard::InHook inHook;  // an abort from here is ours, not Unicorn's
  auto &self = *static_cast<EmulatedEngine *>(user);
  uint32_t eip = 0;
  if (!self.block_.trap && uc_reg_read(uc, UC_X86_REG_EIP, &eip) == UC_ERR_OK) {
    const std::vector<uint32_t> &starts = *self.block_.starts;
    const auto next = std::find(starts.begin(), starts.end(), eip);
    if (next != starts.begin()) {
      const uint32_t before = *std::prev(next);
      const auto op = self.regions_.View(before, 2);
      const bool trap = op.size() == 2 && ((op[0] == 0xCC && vector == 3) || (op[0] == 0xCD && op[1] == vector) ||
                                           (op[0] == 0xCE && vector == 4) || (op[0] == 0xF1 && vector == 1));
      if (trap) eip = before;
    }
    self.StoppedAt(eip);
  }
  self.Stop(InterruptFault(vector, self.LastInstruction()));
}

}  // namespace emu
