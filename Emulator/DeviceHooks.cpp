// The guest's own device accesses, answered by the Foundation's device
// model: IN and OUT (INS and OUTS too) through Unicorn's instruction
// hooks, CPUID through its CPUID hook, loads and stores in the platform's
// MMIO ranges through MMIO mappings, and RDMSR and WRMSR, which Unicorn
// 2.0 cannot hook, by a code hook at each that performs the instruction
// and steps past it. A block that holds a port or MSR instruction gets a
// code hook on it the first time it runs, and is translated again with it.
// An access the model ends the run for stops at its own instruction.
#include <algorithm>

#include "Emulator/EmulatedEngine.h"
#include "Emulator/MemoryMap.h"
#include "Emulator/TranslatorGuard.h"

namespace emu {
namespace {

// The most port and MSR instructions hooked in one machine.
constexpr size_t MaxDeviceHooks = 1024;

uint32_t Register(uc_engine *uc, int id) {
  uint32_t value = 0;
  uc_reg_read(uc, id, &value);
  return value;
}

}  // namespace

Done EmulatedEngine::HookDevices() {
  uc_engine *uc = uc_.get();
  deviceHooks_.clear();
  uc_hook hook;
  SUPPORT_TRY(Check(uc_hook_add(uc, &hook, UC_HOOK_INSN, reinterpret_cast<void *>(&OnPortIn), this, 1, 0, UC_X86_INS_IN),
                    "hook IN"));
  SUPPORT_TRY(Check(uc_hook_add(uc, &hook, UC_HOOK_INSN, reinterpret_cast<void *>(&OnPortOut), this, 1, 0, UC_X86_INS_OUT),
                    "hook OUT"));
  SUPPORT_TRY(Check(uc_hook_add(uc, &hook, UC_HOOK_INSN, reinterpret_cast<void *>(&OnCpuid), this, 1, 0, UC_X86_INS_CPUID),
                    "hook CPUID"));
  for (const std::unique_ptr<MmioSpan> &span : mmio_) {
    SUPPORT_TRY(Check(uc_mmio_map(uc, span->base, span->size, &OnMmioRead, span.get(), &OnMmioWrite, span.get()),
                      "map MMIO"));
  }
  return support::Ok();
}

// The platform's MMIO ranges, in whole pages of the MMIO window; pages that
// touch are mapped as one.
Done EmulatedEngine::MapMmio() {
  std::vector<std::pair<uint32_t, uint32_t>> pages;  // begin, end
  for (const sim::MmioRange &range : foundation_->DeviceModel().Setup().mmio) {
    const uint64_t end = range.base + range.size;
    if (range.size == 0 || range.base < map::MmioBase || end > map::MmioLimit) {
      return support::Fail("the MMIO range at " + support::Hex32(uint32_t(range.base)) + " lies outside the MMIO window");
    }
    pages.emplace_back(uint32_t(range.base) & ~(map::PageSize - 1), map::PageAlign(uint32_t(end)));
  }
  std::sort(pages.begin(), pages.end());
  std::vector<std::pair<uint32_t, uint32_t>> spans;
  for (const auto &page : pages) {
    if (!spans.empty() && page.first <= spans.back().second) {
      spans.back().second = std::max(spans.back().second, page.second);
    } else {
      spans.push_back(page);
    }
  }
  const bool same = std::equal(spans.begin(), spans.end(), mmio_.begin(), mmio_.end(),
                               [](const auto &span, const std::unique_ptr<MmioSpan> &mapped) {
                                 return span.first == mapped->base && span.second - span.first == mapped->size;
                               });
  if (same) return support::Ok();
  uc_engine *uc = uc_.get();
  for (const std::unique_ptr<MmioSpan> &span : mmio_) {
    SUPPORT_TRY(Check(uc_mem_unmap(uc, span->base, span->size), "unmap MMIO"));
  }
  mmio_.clear();
  for (const auto &[begin, end] : spans) {
    mmio_.push_back(std::make_unique<MmioSpan>(MmioSpan{this, begin, end - begin}));
    MmioSpan *span = mmio_.back().get();
    SUPPORT_TRY(Check(uc_mmio_map(uc, span->base, span->size, &OnMmioRead, span, &OnMmioWrite, span), "map MMIO"));
  }
  return support::Ok();
}

// The first time a block with port or MSR instructions runs, each gets its
// code hook; the block is dropped and run again, translated with them.
bool EmulatedEngine::HookDeviceInstructions(uint32_t address, uint32_t size) {
  bool added = false;
  for (const DeviceInstruction &instruction : *block_.devices) {
    if (deviceHooks_.contains(instruction.address)) continue;
    uc_hook hook;
    if (deviceHooks_.size() == MaxDeviceHooks ||
        uc_hook_add(uc_.get(), &hook, UC_HOOK_CODE, reinterpret_cast<void *>(&OnDeviceInstruction), this,
                    instruction.address, instruction.address) != UC_ERR_OK) {
      Stop(Fault{FaultKind::EmulatorError, instruction.address, instruction.address,
                 "cannot hook the device instruction here (" + std::to_string(deviceHooks_.size()) + " hooked)"});
      return true;
    }
    deviceHooks_.emplace(instruction.address, instruction);
    added = true;
  }
  if (!added) return false;
  const uint32_t again = address;
  if (RemoveCache(uc_.get(), address, uint64_t(address) + size) != UC_ERR_OK ||
      uc_reg_write(uc_.get(), UC_X86_REG_EIP, &again) != UC_ERR_OK) {
    Stop(Fault{FaultKind::EmulatorError, address, address, "cannot translate the block again with its device hooks"});
  }
  block_.trap = true;  // the block is decoded afresh when it starts again
  return true;
}

// The Foundation ended the run at the device instruction at eip: the fault
// names it, and it is the last instruction counted.
void EmulatedEngine::DeviceStopped(uint32_t eip) {
  if (!fault_ || !running_) return;
  StoppedAt(eip);
  fault_->eip = eip;
}

void EmulatedEngine::OnDeviceInstruction(uc_engine *uc, uint64_t address, uint32_t, void *user) {
  const guard::InHook inHook;  // an abort from here is ours, not Unicorn's
  auto &self = *static_cast<EmulatedEngine *>(user);
  const auto found = self.deviceHooks_.find(uint32_t(address));
  if (found == self.deviceHooks_.end() || self.fault_) return;
  const DeviceInstruction &instruction = found->second;
  self.deviceEip_ = instruction.address;
  if (instruction.kind == DeviceInstruction::Kind::Port) return;  // the IN or OUT hook answers

  // RDMSR: EDX:EAX from the MSR ECX names; WRMSR: EDX:EAX into it.
  const uint32_t index = Register(uc, UC_X86_REG_ECX);
  uint32_t eax = 0, edx = 0;
  if (instruction.kind == DeviceInstruction::Kind::Rdmsr) {
    const uint64_t value = self.foundation_->ReadMsr(index);
    eax = uint32_t(value), edx = uint32_t(value >> 32);
  } else {
    self.foundation_->WriteMsr(index, uint64_t(Register(uc, UC_X86_REG_EDX)) << 32 | Register(uc, UC_X86_REG_EAX));
  }
  if (self.fault_) {
    self.DeviceStopped(instruction.address);
    return;
  }
  // It ran: it is counted, and the run goes on after it.
  self.StoppedAt(instruction.address);
  const uint32_t next = instruction.address + instruction.size;
  if (instruction.kind == DeviceInstruction::Kind::Rdmsr) {
    uc_reg_write(uc, UC_X86_REG_EAX, &eax);
    uc_reg_write(uc, UC_X86_REG_EDX, &edx);
  }
  if (const uc_err error = uc_reg_write(uc, UC_X86_REG_EIP, &next); error != UC_ERR_OK) {
    self.Stop(Fault{FaultKind::EmulatorError, instruction.address, instruction.address, UnicornText("step past it", error)});
  }
}

uint32_t EmulatedEngine::OnPortIn(uc_engine *, uint32_t port, int size, void *user) {
  const guard::InHook inHook;
  auto &self = *static_cast<EmulatedEngine *>(user);
  const uint32_t value = uint32_t(self.foundation_->PortIn(uint16_t(port), unsigned(size)));
  self.DeviceStopped(self.deviceEip_);
  return value;
}

void EmulatedEngine::OnPortOut(uc_engine *, uint32_t port, int size, uint32_t value, void *user) {
  const guard::InHook inHook;
  auto &self = *static_cast<EmulatedEngine *>(user);
  self.foundation_->PortOut(uint16_t(port), unsigned(size), value);
  self.DeviceStopped(self.deviceEip_);
}

// EIP is exact here. The instruction is the hook's: 1 skips Unicorn's own.
int EmulatedEngine::OnCpuid(uc_engine *uc, void *user) {
  const guard::InHook inHook;
  auto &self = *static_cast<EmulatedEngine *>(user);
  const std::array<uint32_t, 4> registers =
      self.foundation_->Cpuid(Register(uc, UC_X86_REG_EAX), Register(uc, UC_X86_REG_ECX));
  if (self.fault_) {
    self.DeviceStopped(Register(uc, UC_X86_REG_EIP));
    return 1;
  }
  int ids[] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX};
  const void *values[] = {&registers[0], &registers[1], &registers[2], &registers[3]};
  if (const uc_err error = uc_reg_write_batch(uc, ids, const_cast<void *const *>(values), 4); error != UC_ERR_OK) {
    self.Stop(Fault{FaultKind::EmulatorError, 0, Register(uc, UC_X86_REG_EIP), UnicornText("answer CPUID", error)});
  }
  return 1;
}

// EIP is exact at an MMIO access while a memory hook of its kind exists,
// which the engine keeps for its own faults.
uint64_t EmulatedEngine::OnMmioRead(uc_engine *uc, uint64_t offset, unsigned size, void *user) {
  const guard::InHook inHook;
  const MmioSpan &span = *static_cast<MmioSpan *>(user);
  const uint64_t value = span.engine->foundation_->MmioRead(span.base + offset, size);
  span.engine->DeviceStopped(Register(uc, UC_X86_REG_EIP));
  return value;
}

void EmulatedEngine::OnMmioWrite(uc_engine *uc, uint64_t offset, unsigned size, uint64_t value, void *user) {
  const guard::InHook inHook;
  const MmioSpan &span = *static_cast<MmioSpan *>(user);
  span.engine->foundation_->MmioWrite(span.base + offset, size, value);
  span.engine->DeviceStopped(Register(uc, UC_X86_REG_EIP));
}

}  // namespace emu
