// The engine's Unicorn hooks: instruction counting, the budget and the
// clock over flash, the image's blocks shown to the observers, service
// dispatch on the trap page (with the callbacks a service runs from
// within), and fault reports. A hook that
// finds a fault records it and stops the run; the first fault of a run is
// the one reported.
#include <string>

#include "EmulatedEngine.h"
#include "MemoryMap.h"
#include "Traps.h"

namespace emu {

void EmulatedEngine::Stop(Fault fault) {
  if (!fault_) fault_ = std::move(fault);
  if (const uc_err error = uc_emu_stop(uc_.get()); error != UC_ERR_OK && fault_->detail.empty()) {
    fault_->detail = UnicornText("stop the run", error);
  }
}

// The clock is read once every ClockInterval instructions.
constexpr uint64_t ClockInterval = 0x10000;

void EmulatedEngine::OnFlashInstruction(uc_engine *, uint64_t address, uint32_t, void *user) {
  auto &self = *static_cast<EmulatedEngine *>(user);
  if (self.instructions_ >= self.options_.instructionBudget) {
    self.Stop(Fault{FaultKind::InstructionBudgetExhausted, 0, uint32_t(address),
                    "after " + std::to_string(self.instructions_) + " instructions"});
    return;
  }
  if (self.instructions_ % ClockInterval == ClockInterval - 1 &&
      std::chrono::steady_clock::now() >= self.deadline_) {
    self.Stop(self.TimeLimitFault(uint32_t(address)));
    return;
  }
  ++self.instructions_;
  self.lastEip_ = uint32_t(address);
}

void EmulatedEngine::OnFlashBlock(uc_engine *, uint64_t address, uint32_t size, void *user) {
  auto &self = *static_cast<EmulatedEngine *>(user);
  for (RunObserver *observer : self.observers_) observer->OnBlock(uint32_t(address), size);
}

Fault EmulatedEngine::TimeLimitFault(uint32_t eip) const {
  return Fault{FaultKind::RunTimeLimitExceeded, 0, eip, "limit " + std::to_string(options_.timeLimit.count()) + " ms"};
}

void EmulatedEngine::OnTrap(uc_engine *uc, uint64_t address, uint32_t, void *user) {
  auto &self = *static_cast<EmulatedEngine *>(user);
  self.lastEip_ = uint32_t(address);
  if (address == traps::ReturnTrap) {
    self.returned_ = true;
    if (const uc_err error = uc_emu_stop(uc); error != UC_ERR_OK) {
      self.Stop(Fault{FaultKind::EmulatorError, uint32_t(address), uint32_t(address), UnicornText("stop the run", error)});
    }
    return;
  }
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
    Stop(Fault{FaultKind::UnreadableServiceArguments, esp, address, std::string(sim::ServiceName(*service))});
    return;
  }
  const std::span<const uint32_t> arguments(frame + 1, words);
  for (RunObserver *observer : observers_) observer->OnServiceCall(*service, frame[0], arguments);
  const sim::Foundation::Served served = foundation_->BeginServe(*service, arguments);
  if (served.callbacksDue) {
    services_.push_back({*service, esp, served.status});
    RunNextCallback();
    return;
  }
  if (const uc_err error = uc_reg_write(uc_.get(), UC_X86_REG_EAX, &served.status); error != UC_ERR_OK) {
    Stop(Fault{FaultKind::EmulatorError, address, address, UnicornText("set EAX", error)});
    return;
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
    esp = service.esp - 16;
    const uint32_t frame[4] = {traps::ResumeTrap, callback->arguments[0], callback->arguments[1],
                               callback->arguments[2]};
    if (!regions_.Write(esp, frame, sizeof frame)) {
      Stop(Fault{FaultKind::StackOverflow, esp, lastEip_, "no room for a callback's frame"});
      return;
    }
    eip = callback->notify;
    running.callback = eip;
  } else {
    services_.pop_back();
    if (!regions_.Read(service.esp, &eip, 4)) {
      Stop(Fault{FaultKind::UnreadableServiceArguments, service.esp, lastEip_, "the return address"});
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

bool EmulatedEngine::OnInvalidMemory(uc_engine *, uc_mem_type type, uint64_t address, int, int64_t, void *user) {
  auto &self = *static_cast<EmulatedEngine *>(user);
  const uint32_t at = uint32_t(address);
  const bool inFlash = at >= map::FlashBase && at - map::FlashBase < self.flashSize_;
  const bool inGuard = at >= map::GuardBase && at < map::StackBase;
  if (type == UC_MEM_READ_PROT) self.trapPageRead_ = true;
  self.Stop(MemoryFault(type, at, self.lastEip_, inFlash, inGuard));
  return false;
}

void EmulatedEngine::OnInterrupt(uc_engine *, uint32_t vector, void *user) {
  auto &self = *static_cast<EmulatedEngine *>(user);
  self.Stop(InterruptFault(vector, self.lastEip_));
}

}  // namespace emu
