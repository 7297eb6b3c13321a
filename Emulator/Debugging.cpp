// The engine's side of a debugger: the per-instruction hook that asks it
// whether to stop, the machine it holds meanwhile, and the fault a call
// ends with. Time spent held is taken off the run's wall-clock limit, so a
// person at a prompt does not use up the run; the instruction budget still
// counts every instruction the guest runs.
#include <chrono>
#include <cstring>

#include "Emulator/EmulatedEngine.h"
#include "Emulator/MemoryMap.h"
#include "Emulator/TranslatorGuard.h"

namespace emu {
namespace {

// Registers from here on are segment registers.
constexpr size_t FirstSegment = 10;
static_assert(Registers[FirstSegment].name == "cs" && Registers.size() == FirstSegment + 6);

}  // namespace

class EmulatedEngine::Held final : public HeldMachine {
 public:
  // Without a fault the CPU is live, inside a hook, before an instruction.
  Held(EmulatedEngine &engine, const Fault *fault) : engine_(engine), fault_(fault) {}

  CpuState Registers() const override {
    if (fault_ != nullptr && fault_->registers) return *fault_->registers;
    const auto state = ReadCpuState(engine_.uc_.get());
    return state ? *state : CpuState{};
  }

  bool MaySetRegister(size_t index, uint32_t value) const override {
    if (fault_ != nullptr || index >= emu::Registers.size()) return false;
    return index < FirstSegment || Registers().*emu::Registers[index].value == value;
  }

  bool SetRegister(size_t index, uint32_t value) override {
    if (!MaySetRegister(index, value)) return false;
    const RegisterInfo &info = emu::Registers[index];
    if (Registers().*info.value == value) return true;
    if (uc_reg_write(engine_.uc_.get(), info.unicornId, &value) != UC_ERR_OK) return false;
    // Unicorn leaves the block at once and goes on at the new EIP.
    if (info.unicornId == UC_X86_REG_EIP) redirected_ = true;
    return true;
  }

  size_t ReadMemory(uint32_t address, std::span<uint8_t> out) const override {
    const std::span<const uint8_t> bytes = engine_.regions_.ViewFrom(address, uint32_t(out.size()));
    if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
    return bytes.size();
  }

  bool WriteMemory(uint32_t address, std::span<const uint8_t> bytes) override {
    return fault_ == nullptr && engine_.regions_.Write(address, bytes.data(), uint32_t(bytes.size()));
  }

  bool Redirected() const { return redirected_; }

 private:
  EmulatedEngine &engine_;
  const Fault *fault_;
  bool redirected_ = false;
};

Done EmulatedEngine::AttachDebugger(Debugger &debugger) {
  if (debugger_ != nullptr) return support::Fail("a debugger is attached already");
  SUPPORT_TRY(HookDebugger());
  // Code translated before the hook was added would not call it.
  const uint64_t flashEnd = uint64_t(flashBase_) + flashSize_;
  SUPPORT_TRY(Check(RemoveCache(uc_.get(), flashBase_, flashEnd), "drop the translated code"));
  debugger_ = &debugger;
  return support::Ok();
}

Done EmulatedEngine::HookDebugger() {
  const uint64_t flashEnd = uint64_t(flashBase_) + flashSize_;
  uc_hook hook;
  return Check(uc_hook_add(uc_.get(), &hook, UC_HOOK_CODE, reinterpret_cast<void *>(&OnDebuggedInstruction), this,
                           flashBase_, flashEnd - 1),
               "hook instructions for the debugger");
}

template <typename Hold>
void EmulatedEngine::HoldFor(Hold &&hold) {
  const auto start = options_.clock();
  hold();
  deadline_ += options_.clock() - start;
}

void EmulatedEngine::OnDebuggedInstruction(uc_engine *, uint64_t address, uint32_t, void *user) {
  const guard::InHook inHook;  // an abort from here is ours, not Unicorn's
  auto &self = *static_cast<EmulatedEngine *>(user);
  const uint32_t eip = uint32_t(address);
  if (!self.debugger_->StopsAt(eip)) return;
  Debugger::Resume resume = Debugger::Resume::Run;
  bool redirected = false;
  self.HoldFor([&] {
    Held held(self, nullptr);
    resume = self.debugger_->Stopped(held, eip);
    redirected = held.Redirected();
  });
  if (resume == Debugger::Resume::Run && !redirected) return;
  // The block was counted whole as it started; the instruction at eip and
  // those after it in the block do not run now.
  self.StoppedAt(eip);
  if (self.block_.stopped) --self.instructions_;
  if (resume == Debugger::Resume::Kill) self.Stop(Fault{FaultKind::StoppedByDebugger, 0, eip});
}

void EmulatedEngine::ShowFault() {
  if (!fault_ || fault_->kind == FaultKind::StoppedByDebugger) return;
  HoldFor([&] {
    Held held(*this, &*fault_);
    debugger_->Faulted(held, *fault_);
  });
}

}  // namespace emu
