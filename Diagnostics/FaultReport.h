// What a debugger would show of a guest fault: where EIP and the faulting
// address lie in the image, the instruction at EIP, the registers and the
// top of the stack with the words that may be return addresses (they point
// into the image's code, right after a call instruction).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Diagnostics/Disassembler.h"
#include "Emulator/Fault.h"
#include "Support/GuestMemory.h"
#include "Diagnostics/Symbols.h"

namespace diagnostics {

// Stack words shown from ESP up, and words searched above them for more
// possible return addresses (a frame may hold large buffers).
inline constexpr uint32_t StackWordsShown = 16;
inline constexpr uint32_t StackWordsSearched = 4096;

struct StackWord {
  uint32_t address = 0;
  uint32_t value = 0;
  std::optional<Location> target;  // where value points in the image
  bool returnAddress = false;      // value points into the image's code, right after a call
};

struct FaultDetails {
  emu::Fault fault;
  std::optional<Location> eip;           // where the fault's eip lies; none without one
  std::optional<Location> address;      // for faults whose address is an access
  // At EIP, when its bytes can be read; inside a service, the call that entered it.
  std::optional<Instruction> instruction;
  std::vector<StackWord> stack;         // from ESP, while the stack can be read
  std::vector<StackWord> callers;       // above those: the possible return addresses
};

// Reads what the fault names from guest memory, which must still hold the
// run's state.
FaultDetails Examine(const emu::Fault &fault, const support::GuestMemory &memory, const LoadedImage &image);

}  // namespace diagnostics
