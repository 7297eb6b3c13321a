#include "Emulator/EmulatedEngine.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "Emulator/CpuAtEntry.h"
#include "Emulator/Gdt.h"
#include "Emulator/LegacyPrefixes.h"
#include "Emulator/MemoryMap.h"
#include "Emulator/TranslatorGuard.h"
#include "Emulator/Traps.h"
#include "Support/HexText.h"

namespace emu {
namespace {

using support::Fail;

static_assert(map::RamSize >= sim::Foundation::MinimumRamSize && MinRamSize >= sim::Foundation::MinimumRamSize,
              "the RAM window holds the Foundation's layout");
static_assert(EmulatedEngine::MaxFileBytes == map::FlashLimit);

// The most argument words a call pushes; far below what the stack holds.
constexpr size_t MaxArguments = 1024;
static_assert(4 * (MaxArguments + 1) < map::StackSize / 4);

// Whether code starts with hlt, whatever prefixes it carries.
bool IsHlt(std::span<const uint8_t> code) {
  constexpr uint8_t Hlt = 0xF4;
  const size_t opcode = PastLegacyPrefixes(code);
  return opcode < code.size() && code[opcode] == Hlt;
}

}  // namespace

support::Expected<std::unique_ptr<EmulatedEngine>> EmulatedEngine::Create(const pe::Image &image,
                                                                         const EmulatorOptions &options) {
  if (image.hasImports()) return Fail("the image imports symbols, which this platform cannot bind");
  const std::string window = " does not fit in the " + std::to_string(map::FlashLimit / 1024) + " KiB flash window";
  if (image.sizeOfImage > map::FlashLimit) {
    return Fail("the image (" + std::to_string(image.sizeOfImage) + " bytes in memory)" + window);
  }
  if (image.file.size() > map::FlashLimit) {
    return Fail("the image file (" + std::to_string(image.file.size()) + " bytes)" + window);
  }
  return Make(image, std::nullopt, options);
}

support::Expected<std::unique_ptr<EmulatedEngine>> EmulatedEngine::Make(const pe::Image &image,
                                                                        const std::optional<Flash> &flash,
                                                                        const EmulatorOptions &options) {
  if (const auto problem = CheckLayout(options.memory)) return Fail("emulated platform: " + problem->text);
  auto blocks = BlockInstructions::Create();
  if (!blocks) return Fail("emulated platform: " + blocks.error());
  std::unique_ptr<EmulatedEngine> engine(new EmulatedEngine(options, std::move(*blocks)));
  if (auto done = engine->Setup(image, flash); !done) return Fail("emulated platform: " + done.error());
  return engine;
}

support::Done EmulatedEngine::CheckFlash(uint32_t base, uint64_t size) {
  const uint64_t end = uint64_t(base) + size;
  const uint64_t windowEnd = uint64_t(map::FlashBase) + map::FlashLimit;
  const std::string what = "flash of " + std::to_string(size) + " bytes at " + support::Hex32(base);
  const std::string window = " the " + std::to_string(map::FlashLimit / 1024) + " KiB flash window at " +
                             support::Hex32(map::FlashBase);
  if (size == 0) return Fail(what + " holds nothing to run");
  if (base < map::FlashBase) return Fail(what + " starts below" + window);
  if (end > windowEnd) {
    return Fail(what + " ends " + std::to_string(end - windowEnd) + " bytes past the end of" + window);
  }
  if (base % map::PageSize != 0) {
    return Fail(what + " does not start on a page boundary (a multiple of " + std::to_string(map::PageSize) + ")");
  }
  return support::Ok();
}

support::Expected<std::unique_ptr<EmulatedEngine>> EmulatedEngine::Create(const pe::Image &image, const Flash &flash,
                                                                          const EmulatorOptions &options) {
  if (image.hasImports()) return Fail("the image imports symbols, which this platform cannot bind");
  SUPPORT_TRY(CheckFlash(flash.base, flash.bytes.size()));
  const uint64_t end = uint64_t(flash.base) + flash.bytes.size();
  // A TE image's base lies before its header, and may lie before flash.
  const uint32_t entry = flash.loadBase + image.entryRva;
  if (entry < flash.base || entry >= end) {
    return Fail("the image's entry point does not lie in flash");
  }
  return Make(image, flash, options);
}

EmulatedEngine::~EmulatedEngine() = default;

Done EmulatedEngine::Setup(const pe::Image &image, const std::optional<Flash> &part) {
  // The image runs in place from flash: its file's bytes as they lie,
  // relocated to where they lie, and not laid out anew. Given the whole
  // flash part, its bytes are the flash as they are, image and all.
  std::vector<uint8_t> inPlace;
  if (part) {
    flashBase_ = part->base;
    loadBase_ = part->loadBase;
    inPlace.assign(part->bytes.begin(), part->bytes.end());
  } else {
    flashBase_ = map::FlashBase;
    loadBase_ = map::FlashBase;
    inPlace = pe::InPlace(image, loadBase_);
  }
  flashSize_ = map::PageAlign(uint32_t(inPlace.size()));
  const std::span<uint8_t> flash = regions_.Add("flash", flashBase_, flashSize_, UC_PROT_READ | UC_PROT_EXEC);
  std::copy(inPlace.begin(), inPlace.end(), flash.begin());

  gdt::Fill(regions_.Add("GDT", map::GdtBase, map::GdtSize, UC_PROT_READ));
  traps::Fill(regions_.Add("trap page", map::TrapBase, map::TrapSize, UC_PROT_EXEC));
  stack_ = regions_.Add("stack", map::StackBase, map::StackSize, UC_PROT_READ | UC_PROT_WRITE);
  const MemoryLayout &layout = options_.memory;
  regions_.Add("RAM", layout.ramBase, layout.ramSize, UC_PROT_READ | UC_PROT_WRITE);
  regions_.Add("bulk", map::BulkBase, map::BulkSize, UC_PROT_READ | UC_PROT_WRITE);
  if (layout.memorySize != 0) regions_.Add("memory", layout.memoryBase, layout.memorySize, UC_PROT_READ | UC_PROT_WRITE);

  sim::GuestPlatform platform;
  platform.ramBase = layout.ramBase;
  platform.ramSize = layout.ramSize;
  platform.bulkBase = map::BulkBase;
  platform.bulkSize = map::BulkSize;
  platform.serviceEntries = traps::Entries();
  platform.memoryBase = layout.memoryBase;
  platform.memorySize = layout.memorySize;
  platform.stackBase = map::StackBase;
  platform.stackSize = map::StackSize;
  foundation_ = std::make_unique<sim::Foundation>(regions_, *this, platform);
  foundation_->onUndescribed = [this](const std::string &note) {
    for (RunObserver *observer : observers_) observer->OnUndescribedAccess(note);
  };

  entryPoint_ = loadBase_ + image.entryRva;
  for (const sim::RoutineInfo &row : sim::RoutineTable) {
    const auto found = image.exports.find(std::string(row.exportName));
    routines_[size_t(row.routine)] = found == image.exports.end() ? 0 : loadBase_ + found->second;
  }

  SUPPORT_TRY(OpenMachine());
  foundation_->Reset(sim::PlatformSetup{});
  BeginBoot();
  return support::Ok();
}

// A Unicorn engine over the regions' bytes, with the hooks and the CPU
// state every call starts from. Done once, and again after Unicorn aborted
// a run (the engine it left is not run again).
Done EmulatedEngine::OpenMachine() {
  initialState_.reset();  // a context belongs to the engine it was saved from
  uc_.reset();
  uc_engine *uc = nullptr;
  SUPPORT_TRY(Check(uc_open(UC_ARCH_X86, UC_MODE_32, &uc), "open the IA-32 engine"));
  uc_.reset(uc);
  SUPPORT_TRY(regions_.MapInto(uc));

  // A block hook counts flash instructions, a block at a time, and shows
  // each block of the image to the observers; a code hook serves the traps;
  // write hooks note the pages of RAM and stack a run changes, so that the
  // next reset restores only those; the others turn every invalid access
  // and every interrupt into a fault. Unicorn 2.0.1 keeps EIP exact at a
  // memory access only while some hook of that kind of access exists, so
  // that a fault names its instruction: the read hook is there for that
  // alone and covers no address the guest can reach.
  const uint64_t flashEnd = uint64_t(flashBase_) + flashSize_ - 1;
  const MemoryLayout &layout = options_.memory;
  constexpr uint64_t BeyondTheGuest = uint64_t(1) << 32;
  const struct {
    int type;
    void *callback;
    uint64_t begin, end;
    const char *what;
    bool present = true;  // false: the machine has no such region (no permanent memory)
  } hooks[] = {
      {UC_HOOK_BLOCK, reinterpret_cast<void *>(&OnFlashBlock), flashBase_, flashEnd, "hook flash blocks"},
      {UC_HOOK_MEM_READ, reinterpret_cast<void *>(&OnMemoryAccess), BeyondTheGuest, BeyondTheGuest,
       "keep EIP exact at memory reads"},
      {UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(&OnGuestWrite), layout.ramBase,
       uint64_t(layout.ramBase) + layout.ramSize - 1, "watch RAM writes"},
      {UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(&OnGuestWrite), layout.memoryBase,
       uint64_t(layout.memoryBase) + layout.memorySize - 1, "watch permanent memory writes", layout.memorySize != 0},
      {UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(&OnGuestWrite), map::StackBase,
       map::StackTop - map::PageSize - 1, "watch stack writes below the top page"},
      {UC_HOOK_CODE, reinterpret_cast<void *>(&OnTrap), map::TrapBase, map::TrapBase + map::TrapSize - 1,
       "hook the trap page"},
      {UC_HOOK_MEM_INVALID, reinterpret_cast<void *>(&OnInvalidMemory), 1, 0, "hook invalid memory accesses"},
      {UC_HOOK_INTR, reinterpret_cast<void *>(&OnInterrupt), 1, 0, "hook interrupts"},
  };
  for (const auto &spec : hooks) {
    if (!spec.present) continue;
    uc_hook hook;
    SUPPORT_TRY(Check(uc_hook_add(uc, &hook, spec.type, spec.callback, this, spec.begin, spec.end), spec.what));
  }
  SUPPORT_TRY(HookDevices());
  if (debugger_ != nullptr) SUPPORT_TRY(HookDebugger());
  return SetupMachineState();
}

// Descriptor tables first, then the segment registers that name them, then
// the control registers and the x87 and SSE control words. The
// resulting CPU state is kept: every call starts from it, so no call sees
// what an earlier one left behind (registers, descriptor tables, or an
// exception still counted as in flight, which would turn the next one into
// a double fault).
Done EmulatedEngine::SetupMachineState() {
  uc_engine *uc = uc_.get();
  SUPPORT_TRY(gdt::Load(uc, map::GdtBase));
  SUPPORT_TRY(cpu::Load(uc));
  uc_x86_mmr idtr{};
  idtr.base = foundation_->IdtBase();
  idtr.limit = sim::Foundation::IdtLimit;
  SUPPORT_TRY(Check(uc_reg_write(uc, UC_X86_REG_IDTR, &idtr), "load IDTR"));
  uc_context *context = nullptr;
  SUPPORT_TRY(Check(uc_context_alloc(uc, &context), "allocate the CPU context"));
  initialState_.reset(context);
  return Check(uc_context_save(uc, context), "save the CPU state");
}

// Unicorn 2.0.1 lets a read of an execute-only page through on the next
// run once it has refused one; mapping the page afresh restores the refusal.
void EmulatedEngine::RemapTrapPage() {
  trapPageRead_ = false;
  if (auto done = regions_.Remap(uc_.get(), map::TrapBase); !done) {
    broken_ = Fault{FaultKind::EmulatorError, map::TrapBase, std::nullopt, done.error()};
  }
}

sim::GuestAddress EmulatedEngine::RoutineAddress(sim::Routine routine) const {
  return size_t(routine) < routines_.size() ? routines_[size_t(routine)] : 0;
}

void EmulatedEngine::BeginBoot() {
  // Repaints what the last run wrote. Writes to the top page, where every
  // call pushes, are not watched: it is always taken as written.
  regions_.Fill(map::StackBase, StackMarker, map::StackSize);
  regions_.Written(map::StackTop - map::PageSize, map::PageSize);
  instructions_ = 0;
  trapInstructions_ = 0;
  deadline_ = options_.clock() + options_.timeLimit;
  fault_.reset();
  mmioFault_.reset();
  if (auto mapped = MapMmio(); !mapped) mmioFault_ = Fault{FaultKind::EmulatorError, 0, std::nullopt, mapped.error()};
}

void EmulatedEngine::AddObserver(RunObserver &observer) { observers_.push_back(&observer); }

void EmulatedEngine::RemoveObserver(RunObserver &observer) { std::erase(observers_, &observer); }

void EmulatedEngine::AbortRun(const sim::RunStop &stop) {
  // Between guest calls no instruction of the guest brought the stop about.
  Fault fault{KindOf(stop), 0, running_ ? std::optional(lastEip_) : std::nullopt, stop.detail};
  if (running_) {
    Stop(InTrap(std::move(fault)));
  } else if (!fault_) {
    fault_ = std::move(fault);
  }
}

Fault EmulatedEngine::InService(Fault fault, sim::Service service, std::optional<uint32_t> esp) const {
  fault.service = service;
  uint32_t returnAddress = 0;
  fault.eip = esp && regions_.Read(*esp, &returnAddress, 4) ? std::optional(returnAddress) : std::nullopt;
  return fault;
}

Fault EmulatedEngine::InTrap(Fault fault) const {
  const std::optional<sim::Service> service = traps::ServiceAt(lastEip_);
  if (!service) return fault;
  uint32_t esp = 0;
  const bool read = uc_reg_read(uc_.get(), UC_X86_REG_ESP, &esp) == UC_ERR_OK;
  return InService(std::move(fault), *service, read ? std::optional(esp) : std::nullopt);
}

uint32_t EmulatedEngine::StackPeakBytes() const {
  return map::StackSize - regions_.FirstDiffering(map::StackBase, map::StackSize, StackMarker);
}

std::optional<uint32_t> EmulatedEngine::Call(sim::GuestAddress function, std::span<const uint32_t> arguments) {
  if (running_) {
    // Unicorn cannot run inside one of its own hooks: end the outer run too.
    Stop(InTrap(Fault{FaultKind::NestedGuestCall, function, lastEip_, {}}));
    return std::nullopt;
  }
  fault_.reset();
  services_.clear();
  if (broken_ || mmioFault_) {
    fault_ = broken_ ? broken_ : mmioFault_;
    return std::nullopt;
  }
  if (PastDeadline()) {
    fault_ = TimeLimitFault(std::nullopt);  // ran out between calls: nothing of this one ran
    return std::nullopt;
  }
  if (arguments.size() > MaxArguments) {
    fault_ = Fault{FaultKind::TooManyArguments, 0, std::nullopt,
                   std::to_string(arguments.size()) + " words for the call of " + support::Hex32(function)};
    return std::nullopt;
  }

  // cdecl: the arguments right to left, then the return address.
  const uint32_t esp = map::StackTop - 4 * uint32_t(arguments.size() + 1);
  returnEsp_ = esp + 4;  // its return address popped, the arguments the caller's
  uint8_t *frame = stack_.data() + (esp - map::StackBase);
  const uint32_t returnTrap = traps::ReturnTrap;
  std::memcpy(frame, &returnTrap, 4);
  if (!arguments.empty()) std::memcpy(frame + 4, arguments.data(), 4 * arguments.size());
  regions_.Written(esp, 4 * uint32_t(arguments.size() + 1));

  if (const uc_err error = uc_context_restore(uc_.get(), initialState_.get()); error != UC_ERR_OK) {
    fault_ = Fault{FaultKind::EmulatorError, 0, std::nullopt, UnicornText("reset the CPU state", error)};
    return std::nullopt;
  }
  const uint32_t zero = 0, flags = 0x2;  // reserved bit 1 set; DF clear, as a cdecl callee expects
  int registers[] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_ESI,
                     UC_X86_REG_EDI, UC_X86_REG_EBP, UC_X86_REG_ESP, UC_X86_REG_EFLAGS};
  const void *values[] = {&zero, &zero, &zero, &zero, &zero, &zero, &zero, &esp, &flags};
  if (const uc_err error = uc_reg_write_batch(uc_.get(), registers, const_cast<void *const *>(values),
                                              int(std::size(registers)));
      error != UC_ERR_OK) {
    fault_ = Fault{FaultKind::EmulatorError, 0, std::nullopt, UnicornText("set up the call", error)};
    return std::nullopt;
  }
  for (RunObserver *observer : observers_) observer->OnEnter(function, arguments);
  const std::optional<uint32_t> status = Run(function);
  if (!status && debugger_ != nullptr) ShowFault();
  for (RunObserver *observer : observers_) observer->OnLeave(function, status);
  return status;
}

// The registers as the run left them, with EIP set to the instruction the
// fault names: Unicorn's own EIP is past it after a trap (int3, int n) and
// at the target of a fetch that failed.
void EmulatedEngine::CaptureRegisters() {
  if (!fault_ || fault_->registers) return;
  if (auto state = ReadCpuState(uc_.get())) {
    fault_->registers = *state;
    if (fault_->eip && !fault_->service) fault_->registers->eip = *fault_->eip;
  }
}

std::optional<uint32_t> EmulatedEngine::Run(sim::GuestAddress function) {
  uc_engine *uc = uc_.get();
  running_ = true;
  returned_ = false;
  lastEip_ = function;
  block_ = CurrentBlock{};
  std::optional<uc_err> started = guard::EmuStart(uc, function, traps::RunExit);
  uc_err error = started.value_or(UC_ERR_OK);
  if (started && error == UC_ERR_OK && !fault_ && budgetStop_) {
    // The block the budget ends in runs up to the instruction it stops at,
    // as a block of its own: a cached translation would not stop there, so
    // it is dropped before, and the shorter one after.
    const BudgetStop stop = *budgetStop_;
    if (stop.stopAt != stop.address) {
      error = RemoveCache(uc, stop.address, stop.stopAt);
      if (error == UC_ERR_OK) {
        started = guard::EmuStart(uc, stop.address, stop.stopAt);
        error = started.value_or(UC_ERR_OK);
      }
      if (started && error == UC_ERR_OK) error = RemoveCache(uc, stop.address, stop.stopAt);
    }
    if (started && error == UC_ERR_OK && !fault_) {
      fault_ = BudgetFault(stop.stopAt);
    }
  }
  budgetStop_.reset();
  running_ = false;
  if (!started) {
    TranslatorAborted();
    return std::nullopt;
  }
  if (trapPageRead_) RemapTrapPage();
  const std::optional<uint32_t> status = Returned(error);
  CaptureRegisters();
  return status;
}

// Unicorn aborted while it translated the block at EIP. The machine is
// opened afresh; the instructions of the block before the one it cannot
// translate run there from the registers the abort left, as on a CPU,
// and that one raises the #UD a CPU raises for it.
void EmulatedEngine::TranslatorAborted() {
  const support::Expected<CpuState> state = ReadCpuState(uc_.get());
  const uint32_t eip = state ? state->eip : lastEip_;  // where the block being translated starts
  const uint32_t offset = eip - flashBase_;
  std::optional<uint32_t> at;
  if (eip >= flashBase_ && offset < flashSize_) {
    const std::span<const uint8_t> code = regions_.View(eip, std::min(flashSize_ - offset, 2 * map::PageSize));
    at = guard::UntranslatableInstruction(blocks_.Starts(eip, code), code);
  }
  trapPageRead_ = false;
  if (auto opened = OpenMachine(); !opened) {
    broken_ = Fault{FaultKind::EmulatorError, eip, eip, "cannot open the machine again: " + opened.error()};
    if (!fault_) fault_ = broken_;
    return;
  }
  if (!state || !at) {
    if (!fault_) fault_ = Fault{FaultKind::EmulatorError, eip, eip, "Unicorn aborted while translating the code here"};
    return;
  }
  std::array<int, 10> ids{};
  std::array<const void *, 10> values{};
  for (size_t index = 0; index < ids.size(); ++index) {  // eax to eflags: the segments are the platform's
    ids[index] = Registers[index].unicornId;
    values[index] = &(*state.*Registers[index].value);
  }
  const uc_err written = uc_reg_write_batch(uc_.get(), ids.data(), const_cast<void *const *>(values.data()),
                                            int(ids.size()));
  if (written != UC_ERR_OK) {
    if (!fault_) fault_ = Fault{FaultKind::EmulatorError, eip, eip, UnicornText("restore the registers", written)};
    return;
  }
  running_ = true;
  const std::optional<uc_err> ran = *at == eip ? UC_ERR_OK : guard::EmuStart(uc_.get(), eip, *at);
  running_ = false;
  if (!fault_ && (!ran || *ran != UC_ERR_OK)) {
    fault_ = Fault{FaultKind::EmulatorError, eip, eip, "the code before an untranslatable instruction did not run"};
  }
  if (!fault_) {
    fault_ = Fault{FaultKind::InvalidOpcode, 6, *at, "a far CALL or JMP through a register, which Unicorn cannot translate"};
    ++instructions_;  // the faulting instruction counts, as at any other fault
  }
  CaptureRegisters();
}

// What the run that just ended gives: EAX at the return trap, or its fault.
std::optional<uint32_t> EmulatedEngine::Returned(uc_err error) {
  uc_engine *uc = uc_.get();
  if (fault_) return std::nullopt;
  if (error != UC_ERR_OK) {
    // An exception Unicorn ends the run with leaves EIP at its instruction.
    if (uint32_t eip = 0; uc_reg_read(uc, UC_X86_REG_EIP, &eip) == UC_ERR_OK) StoppedAt(eip);
    fault_ = RunFault(error, LastInstruction());
    return std::nullopt;
  }
  if (!returned_) {
    // Unicorn also ends a run without an error at hlt and at its exit address.
    const uint32_t last = LastInstruction();
    uint32_t eip = 0;
    if (const uc_err read = uc_reg_read(uc, UC_X86_REG_EIP, &eip); read != UC_ERR_OK) {
      fault_ = Fault{FaultKind::EmulatorError, 0, last, UnicornText("read EIP", read)};
    } else if (IsHlt(regions_.ViewFrom(last, MaxInstructionBytes))) {
      fault_ = Fault{FaultKind::Halt, last, last};
    } else if (eip == traps::RunExit) {
      fault_ = Fault{FaultKind::BadTrapEntry, eip, last};
    } else {
      fault_ = Fault{FaultKind::EmulatorError, eip, last, "the run stopped before returning"};
    }
    return std::nullopt;
  }
  uint32_t eax = 0;
  if (const uc_err read = uc_reg_read(uc, UC_X86_REG_EAX, &eax); read != UC_ERR_OK) {
    fault_ = Fault{FaultKind::EmulatorError, 0, lastEip_, UnicornText("read EAX", read)};
    return std::nullopt;
  }
  return eax;
}

}  // namespace emu
