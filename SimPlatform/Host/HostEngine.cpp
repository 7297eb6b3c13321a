/*
 * Runs the module's own sources natively against the simulated Foundation, with host addresses
 * serving as guest addresses. Call jumps to a module function; when that code calls a service, it
 * enters a Thunk, which packs its arguments into words and hands them to Serve on the platform of
 * the active engine. The active engine is shared static state, so it must be set before module
 * code runs; the constructor and Call both set it. The IDTR hook at the end finds the simulated
 * IDT by the same route.
 */
#include "HostEngine.h"

#include <cstring>
#include <type_traits>

#include "DebugLevelPei.h"
#include "FirmwareKit/IdtrSeam.h"
#include "Library/BaseLib.h"
#include "Library/DebugLib.h"

static_assert(sizeof(void *) == 4, "the host engine runs the module's sources in a 32-bit process");

namespace sim {
namespace {

constexpr uint32_t RamSize = 0x10000;
constexpr uint32_t NullPage = 0x1000;  // reads and writes here fail, as they would fault

// Widens an argument to one 32-bit word. A narrower integer is zero-extended, so only the declared
// bits of a UINT16 reach Serve, whatever the rest of its stack slot holds.
template <typename T>
uint32_t Word(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return uint32_t(reinterpret_cast<uintptr_t>(value));
  } else {
    return uint32_t(value);
  }
}

// A service entry with its PI signature: the cdecl arguments, as words.
template <Service S, typename... Arguments>
EFI_STATUS EFIAPI Thunk(Arguments... arguments) {
  // The extra 0 keeps the array from having zero length when a thunk takes no arguments, as for
  // Unsupported; the span's count leaves it out.
  const uint32_t words[] = {Word(arguments)..., 0};
  return HostEngine::Active()->Platform().Serve(S, std::span<const uint32_t>(words, sizeof...(Arguments)));
}

using Ptr = const void *;
template <auto F>
uint32_t Address() {
  return uint32_t(reinterpret_cast<uintptr_t>(F));
}

// Each argument list must match the service's parameters in order and number, since it alone
// decides how many words Serve receives: LocatePpi lists five types, so five words arrive.
GuestPlatform HostPlatform(uint8_t *ram) {
  GuestPlatform platform;
  platform.ramBase = uint32_t(reinterpret_cast<uintptr_t>(ram));
  platform.ramSize = RamSize;
  auto &e = platform.serviceEntries;
  e[size_t(Service::InstallPpi)] = Address<&Thunk<Service::InstallPpi, Ptr, Ptr>>();
  e[size_t(Service::ReInstallPpi)] = Address<&Thunk<Service::ReInstallPpi, Ptr, Ptr, Ptr>>();
  e[size_t(Service::LocatePpi)] = Address<&Thunk<Service::LocatePpi, Ptr, Ptr, UINTN, Ptr, Ptr>>();
  e[size_t(Service::NotifyPpi)] = Address<&Thunk<Service::NotifyPpi, Ptr, Ptr>>();
  e[size_t(Service::GetBootMode)] = Address<&Thunk<Service::GetBootMode, Ptr, Ptr>>();
  e[size_t(Service::SetBootMode)] = Address<&Thunk<Service::SetBootMode, Ptr, UINT32>>();
  e[size_t(Service::GetHobList)] = Address<&Thunk<Service::GetHobList, Ptr, Ptr>>();
  e[size_t(Service::CreateHob)] = Address<&Thunk<Service::CreateHob, Ptr, UINT16, UINT16, Ptr>>();
  e[size_t(Service::ReportStatusCode)] =
      Address<&Thunk<Service::ReportStatusCode, Ptr, UINT32, UINT32, UINT32, Ptr, Ptr>>();
  e[size_t(Service::GetVariable)] = Address<&Thunk<Service::GetVariable, Ptr, Ptr, Ptr, Ptr, Ptr, Ptr>>();
  e[size_t(Service::NextVariableName)] = Address<&Thunk<Service::NextVariableName, Ptr, Ptr, Ptr, Ptr>>();
  e[size_t(Service::Unsupported)] = Address<&Thunk<Service::Unsupported>>();
  return platform;
}

}  // namespace

class HostEngine::DirectMemory final : public GuestMemory {
 public:
  bool Read(GuestAddress address, void *out, uint32_t size) const override {
    if (!Valid(address, size)) return false;
    std::memcpy(out, reinterpret_cast<const void *>(uintptr_t(address)), size);
    return true;
  }
  bool Write(GuestAddress address, const void *in, uint32_t size) override {
    if (!Valid(address, size)) return false;
    std::memmove(reinterpret_cast<void *>(uintptr_t(address)), in, size);
    return true;
  }

 private:
  static bool Valid(GuestAddress address, uint32_t size) {
    // The sum is taken in 64 bits so that it can't wrap: 0xFFFFF000 + 0x1000 gives 0x100000000 and
    // passes, while one byte more fails.
    return address >= NullPage && uint64_t(address) + size <= 0x100000000ull;
  }
};

// A thunk receives only the service's own arguments, so it has to find its engine through this
// pointer.
HostEngine *HostEngine::active_ = nullptr;

// Leaves the marker in the stack below the caller's frame.
[[gnu::noinline]] void HostEngine::PaintStack() {
  // volatile keeps the stores, though nothing here reads them back. Inlined, the array would lie
  // in the caller's own frame instead of where the next callee's frame goes.
  volatile uint8_t area[16384];
  for (auto &byte : area) byte = StackMarker;
}

HostEngine::HostEngine()
    : ram_(new uint8_t[RamSize]()), memory_(std::make_unique<DirectMemory>()) {
  // Built in the body because it needs both the RAM's address and the memory object to exist
  // already.
  foundation_ = std::make_unique<Foundation>(*memory_, *this, HostPlatform(ram_.get()));
  foundation_->Reset(PlatformSetup{});
  active_ = this;
}

HostEngine::~HostEngine() {
  // An engine made active later keeps its place when an older one is destroyed.
  if (active_ == this) active_ = nullptr;
}

GuestAddress HostEngine::EntryPoint() const { return Address<&DebugLevelPeimEntry>(); }

GuestAddress HostEngine::RoutineAddress(Routine routine) const {
  switch (routine) {
    case Routine::DebugPrint: return Address<&DebugPrint>();
    case Routine::DebugAssert: return Address<&DebugAssert>();
    case Routine::AsciiStrLen: return Address<&AsciiStrLen>();
  }
  return 0;
}

// Every call goes through one cdecl signature of 32 words: the callee takes
// what it declares (or what its format names) and the caller removes them all.
std::optional<uint32_t> HostEngine::Call(GuestAddress function, std::span<const uint32_t> arguments) {
  constexpr size_t MaxWords = 32;
  if (arguments.size() > MaxWords) return std::nullopt;
  // Words past the given arguments stay zero, so a callee that reads further finds 0.
  uint32_t w[MaxWords] = {};
  std::copy(arguments.begin(), arguments.end(), w);
  using Wide = uint32_t(EFIAPI *)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                  uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                  uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                  uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
  auto target = reinterpret_cast<Wide>(uintptr_t(function));
  // Saved so that a Call made while another is running gives the outer engine its place back.
  HostEngine *previous = active_;
  active_ = this;
  // Must come right before the call, so that the callee's frames fall on freshly painted stack.
  PaintStack();
  const uint32_t status = target(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11], w[12],
                                 w[13], w[14], w[15], w[16], w[17], w[18], w[19], w[20], w[21], w[22], w[23], w[24],
                                 w[25], w[26], w[27], w[28], w[29], w[30], w[31]);
  active_ = previous;
  return status;
}

}  // namespace sim

// The host side of the IDTR seam: the simulated platform's IDT.
extern "C" VOID EFIAPI InternalX86ReadIdtr(IA32_DESCRIPTOR *Idtr) {
  sim::HostEngine *engine = sim::HostEngine::Active();
  Idtr->Limit = sim::Foundation::IdtLimit;
  // With no active engine the base is 0, while the limit is still filled in.
  Idtr->Base = engine != nullptr ? engine->Platform().IdtBase() : 0;
}
