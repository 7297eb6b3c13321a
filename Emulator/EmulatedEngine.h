// The shipped PE32 image on an emulated IA-32 machine (Unicorn), driven by
// the same simulated Foundation as the host engine. The image runs in place
// from read+execute flash; the Foundation's RAM window and a stack with an
// unmapped guard below it are read+write; service entries are traps on an
// execute-only page. Every run (a boot and the calls after it) is bounded by
// an instruction budget and a wall-clock limit, besides the Foundation's own
// limits; each guest call ends either back at its caller or with a Fault.
// One engine serves any number of boots: translated code is kept, and only
// the pages of RAM and stack that a run wrote are reset. Flash and the trap
// page are the only memory that executes, and the budget and the clock
// count the instructions of both: flash a translated block at a time, the
// trap page an entry at a time. A fault and the budget still stop at, and
// name, the exact instruction.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "Emulator/BlockInstructions.h"
#include "Emulator/Debugger.h"
#include "Emulator/Fault.h"
#include "Emulator/GuestRegions.h"
#include "Emulator/MemoryLayout.h"
#include "PeImage/PeImage.h"
#include "Emulator/RunObserver.h"
#include "SimPlatform/Engine.h"
#include "Support/Expected.h"
#include "Emulator/Unicorn.h"

namespace emu {

struct EmulatorOptions {
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Guest instructions one run may execute, all its calls together.
  uint64_t instructionBudget = 10'000'000;
  // Wall-clock time one run may take, all its calls together.
  std::chrono::milliseconds timeLimit{5000};
  // Where temporary RAM and permanent memory lie (CheckLayout holds them).
  MemoryLayout memory{};
  // What the time limit is measured on. A test of another limit gives a
  // clock that stands still, and a test of the time limit one it moves
  // itself, so that neither depends on how fast or busy the machine is.
  Clock clock = [] { return std::chrono::steady_clock::now(); };
};

class EmulatedEngine final : public sim::Engine, public sim::GuestCaller {
 public:
  // Painted over the stack at every BeginBoot, to find how deep it was used.
  static constexpr uint8_t StackMarker = 0x5A;
  // The largest image file the flash window holds: a tool that runs images
  // here reads no more of one.
  static constexpr uint32_t MaxFileBytes = 0x00100000;

  // Puts the image's file in flash as it lies, relocated to the flash base,
  // and sets the machine up. One line of error text when that is not possible.
  static support::Expected<std::unique_ptr<EmulatedEngine>> Create(const pe::Image &image,
                                                                   const EmulatorOptions &options = {});
  // A flash part as a board has it (a firmware volume): its bytes at base,
  // in the flash window, with the image already fixed up to run where it
  // lies, at loadBase. Flash is what executes; the image's file is not
  // laid out again.
  struct Flash {
    std::span<const uint8_t> bytes;
    uint32_t base = 0;
    uint32_t loadBase = 0;
  };
  static support::Expected<std::unique_ptr<EmulatedEngine>> Create(const pe::Image &image, const Flash &flash,
                                                                   const EmulatorOptions &options = {});
  // Whether the platform maps flash of size bytes at base: on pages inside
  // its window; else one line that says what is wrong with where it lies.
  static support::Done CheckFlash(uint32_t base, uint64_t size);
  ~EmulatedEngine() override;
  EmulatedEngine(const EmulatedEngine &) = delete;
  EmulatedEngine &operator=(const EmulatedEngine &) = delete;

  sim::Foundation &Platform() override { return *foundation_; }
  // Load base + the image's entry RVA.
  sim::GuestAddress EntryPoint() const override { return entryPoint_; }
  // The routine's export in the image; 0 when the image does not export it.
  sim::GuestAddress RoutineAddress(sim::Routine routine) const override;
  // Starts a run: repaints the stack, clears the figures and the last fault,
  // and starts the run's instruction budget and clock.
  void BeginBoot() override;

  // Runs function with the cdecl arguments until it returns to the return
  // trap (its EAX) or faults (empty; LastFault says why).
  std::optional<uint32_t> Call(sim::GuestAddress function, std::span<const uint32_t> arguments) override;
  // Ends the guest call in progress, if any, with the Foundation's stop as its fault.
  void AbortRun(const sim::RunStop &stop) override;

  // Why the last guest call did not return; cleared by BeginBoot and by
  // every new call.
  std::optional<Fault> LastFault() const { return fault_; }
  // The image's instructions executed since BeginBoot (a block's are counted
  // as it starts, corrected when a fault ends it).
  uint64_t Instructions() const { return instructions_; }
  // What the budget and the clock count: the image's instructions and the
  // `ret` of every trap-page entry the guest reached.
  uint64_t Counted() const { return instructions_ + trapInstructions_; }
  // Bytes of stack used below the top, where every call pushes its arguments.
  uint32_t StackPeakBytes() const;

  // Where the image lies in flash; where flash starts, and its size.
  sim::GuestAddress LoadBase() const { return loadBase_; }
  sim::GuestAddress FlashBase() const { return flashBase_; }
  uint32_t FlashSize() const { return flashSize_; }

  // Observers see every later run until they are removed; each must
  // outlive its registration.
  void AddObserver(RunObserver &observer);
  void RemoveObserver(RunObserver &observer);

  // Shows every later instruction of the image to debugger before it runs,
  // and every fault a call ends with; debugger must outlive the engine. The
  // per-instruction hook is added here and only here, so an engine without
  // a debugger runs no debugger code at all. One debugger per engine.
  Done AttachDebugger(Debugger &debugger);

 private:
  EmulatedEngine(const EmulatorOptions &options, BlockInstructions blocks)
      : options_(options), blocks_(std::move(blocks)) {}
  static support::Expected<std::unique_ptr<EmulatedEngine>> Make(const pe::Image &image,
                                                                 const std::optional<Flash> &flash,
                                                                 const EmulatorOptions &options);
  Done Setup(const pe::Image &image, const std::optional<Flash> &part);
  Done OpenMachine();
  Done SetupMachineState();
  Done HookDebugger();
  void TranslatorAborted();
  void RemapTrapPage();

  // Unicorn hooks; user data is the engine.
  static void OnFlashBlock(uc_engine *uc, uint64_t address, uint32_t size, void *engine);
  static void OnMemoryAccess(uc_engine *uc, uc_mem_type type, uint64_t address, int size, int64_t value,
                             void *engine);
  static void OnGuestWrite(uc_engine *uc, uc_mem_type type, uint64_t address, int size, int64_t value,
                           void *engine);
  static void OnTrap(uc_engine *uc, uint64_t address, uint32_t size, void *engine);
  static bool OnInvalidMemory(uc_engine *uc, uc_mem_type type, uint64_t address, int size, int64_t value,
                              void *engine);
  static void OnInterrupt(uc_engine *uc, uint32_t vector, void *engine);
  static void OnDebuggedInstruction(uc_engine *uc, uint64_t address, uint32_t size, void *engine);
  // The device model's hooks (DeviceHooks.cpp).
  static void OnDeviceInstruction(uc_engine *uc, uint64_t address, uint32_t size, void *engine);
  static uint32_t OnPortIn(uc_engine *uc, uint32_t port, int size, void *engine);
  static void OnPortOut(uc_engine *uc, uint32_t port, int size, uint32_t value, void *engine);
  static int OnCpuid(uc_engine *uc, void *engine);
  static uint64_t OnMmioRead(uc_engine *uc, uint64_t offset, unsigned size, void *span);
  static void OnMmioWrite(uc_engine *uc, uint64_t offset, unsigned size, uint64_t value, void *span);
  // The IN, OUT and CPUID hooks and the MMIO spans, on a machine just opened.
  Done HookDevices();
  // Maps the platform's MMIO ranges as the Foundation's setup gives them.
  Done MapMmio();
  // Hooks the port and MSR instructions of the current block that have no
  // hook yet; true when the block must start again to see them.
  bool HookDeviceInstructions(uint32_t address, uint32_t size);
  void DeviceStopped(uint32_t eip);

  // The machine as the debugger sees it while it holds it: live inside a
  // hook, or as a fault left it.
  class Held;
  // Runs hold with the machine held: its time is taken off the run's clock.
  template <typename Hold>
  void HoldFor(Hold &&hold);
  // Shows the fault the call just ended with to the debugger.
  void ShowFault();

  void Stop(Fault fault);
  // A fault the run stops with inside service, whose frame is at esp:
  // named after the service, and placed at its call site, the return
  // address at esp (unknown when that cannot be read), since the service's
  // entry is the platform's trap, not guest code.
  Fault InService(Fault fault, sim::Service service, std::optional<uint32_t> esp) const;
  // The same for a fault at the entry of the service lastEip_ names, if it
  // names one, its frame at ESP.
  Fault InTrap(Fault fault) const;
  // The instruction at eip in the current block is the one that stopped:
  // it is the last one counted, and the one a fault names.
  void StoppedAt(uint32_t eip);
  // The last instruction that ran: the one a fault stopped at, the trap, or
  // the current block's last one.
  uint32_t LastInstruction() const;
  void CaptureRegisters();
  Fault BudgetFault(uint32_t eip) const;
  Fault TimeLimitFault(std::optional<uint32_t> eip) const;
  bool PastDeadline() const { return options_.clock() >= deadline_; }
  // Whether the clock, read when more instructions cross a read interval,
  // has passed the run's limit.
  bool ClockRanOut(uint64_t more) const;
  void ServeTrap(uint32_t address);
  void ResumeService();
  void RunNextCallback();
  std::optional<uint32_t> Run(sim::GuestAddress function);
  std::optional<uint32_t> Returned(uc_err error);

  EmulatorOptions options_;
  BlockInstructions blocks_;
  GuestRegions regions_;  // outlives the engine that maps its bytes
  UnicornHandle uc_;
  ContextHandle initialState_;  // CPU state every call starts from; freed before the engine
  std::span<uint8_t> stack_;
  std::unique_ptr<sim::Foundation> foundation_;
  sim::GuestAddress loadBase_ = 0;
  sim::GuestAddress flashBase_ = 0;
  uint32_t flashSize_ = 0;
  sim::GuestAddress entryPoint_ = 0;
  std::array<sim::GuestAddress, size_t(sim::Routine::Count)> routines_{};  // by RoutineTable's rows

  std::optional<Fault> broken_;  // the machine can no longer be reset for a call
  bool trapPageRead_ = false;    // a refused read of the trap page in this run
  bool running_ = false;
  bool returned_ = false;      // the current uc_emu_start reached the return trap
  uint32_t returnEsp_ = 0;     // ESP at the return trap when the call returned properly
  uint64_t instructions_ = 0;  // since BeginBoot, a block's counted when it starts
  uint64_t trapInstructions_ = 0;  // trap-page entries reached since BeginBoot

  // The flash block running now (or the trap page, when trap is set).
  struct CurrentBlock {
    uint32_t address = 0;
    uint32_t size = 0;
    const std::vector<uint32_t> *starts = nullptr;  // its instructions
    const std::vector<DeviceInstruction> *devices = nullptr;  // those that reach the device model
    uint64_t countedBefore = 0;                     // instructions_ when it started
    bool trap = true;
    bool stopped = false;  // a fault named its instruction (lastEip_)
  } block_;
  // A block only part of which the budget leaves: Run executes that part on
  // its own and stops at the instruction after it.
  struct BudgetStop {
    uint32_t address;
    uint32_t stopAt;
  };
  std::optional<BudgetStop> budgetStop_;
  std::chrono::steady_clock::time_point deadline_;  // of the run's wall-clock limit
  uint32_t lastEip_ = 0;  // the trap being served, or the current block's start
  std::optional<Fault> fault_;

  // Services that are running their callbacks, innermost last: which, where
  // each was entered (ESP at its return address), the status it returns and
  // the callback it runs now.
  struct ServiceInProgress {
    sim::Service service;
    uint32_t esp;
    uint32_t status;
    uint32_t callback = 0;
  };
  std::vector<ServiceInProgress> services_;

  // The device model's instructions hooked so far, by address, and the one
  // whose IN or OUT hook is due.
  std::unordered_map<uint32_t, DeviceInstruction> deviceHooks_;
  uint32_t deviceEip_ = 0;
  // The MMIO window's mapped spans, whole pages; each the user data of its mapping.
  struct MmioSpan {
    EmulatedEngine *engine;
    uint32_t base;
    uint32_t size;
  };
  std::vector<std::unique_ptr<MmioSpan>> mmio_;
  std::optional<Fault> mmioFault_;  // the MMIO ranges of this boot could not be mapped

  std::vector<RunObserver *> observers_;
  Debugger *debugger_ = nullptr;
};

}  // namespace emu
