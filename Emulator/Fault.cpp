/*
 * Turns what Unicorn reports at a stop into a Fault, and a Fault into one line of text.
 * MemoryFault, InterruptFault and RunFault pick a kind and fill address to suit that kind's role,
 * which Describe relies on when it prints the address. ReadCpuState stands apart: it takes a
 * snapshot of the registers and can fail.
 */
#include "Emulator/Fault.h"

#include <iterator>

#include "Support/HexText.h"
#include "Emulator/Unicorn.h"

namespace emu {

std::string Fault::Describe() const {
  std::string line(text());
  switch (InfoOf(kind).role) {
    case FaultRole::Access: line += " at " + support::Hex32(address); break;
    // address holds the vector number here, printed in decimal: vector 13 gives "general
    // protection (vector 13)".
    case FaultRole::Vector: line += " (vector " + std::to_string(address) + ")"; break;
    case FaultRole::None: break;
  }
  if (service) {
    line += " (" + std::string(sim::ServicePiName(*service)) +
            (eip ? " called from " + support::Hex32(*eip) : std::string(", call site unknown")) + ")";
  } else if (eip) {
    line += " (eip " + support::Hex32(*eip) + ")";
  }
  if (!detail.empty()) line += ": " + detail;
  return line;
}

Fault MemoryFault(uc_mem_type type, uint32_t address, uint32_t eip, bool inFlash, bool inGuard) {
  FaultKind kind = FaultKind::EmulatorError;
  switch (type) {
    case UC_MEM_READ_UNMAPPED: kind = inGuard ? FaultKind::StackOverflow : FaultKind::UnmappedRead; break;
    case UC_MEM_WRITE_UNMAPPED: kind = inGuard ? FaultKind::StackOverflow : FaultKind::UnmappedWrite; break;
    // inGuard does not matter for a fetch: a jump into the guard stays an unmapped fetch.
    case UC_MEM_FETCH_UNMAPPED: kind = FaultKind::UnmappedFetch; break;
    case UC_MEM_WRITE_PROT: kind = inFlash ? FaultKind::WriteToFlash : FaultKind::WriteToReadOnlyMemory; break;
    case UC_MEM_READ_PROT: kind = FaultKind::ReadOfExecuteOnlyMemory; break;
    case UC_MEM_FETCH_PROT: kind = FaultKind::FetchFromNonExecutableMemory; break;
    default: break;
  }
  return Fault{kind, address, eip};
}

Fault InterruptFault(uint32_t vector, uint32_t eip) {
  FaultKind kind = FaultKind::Interrupt;
  switch (vector) {
    case 0: kind = FaultKind::DivideError; break;
    case 3: kind = FaultKind::Breakpoint; break;
    case 6: kind = FaultKind::InvalidOpcode; break;
    case 13: kind = FaultKind::GeneralProtection; break;
    // A vector without a kind of its own stays Interrupt and keeps its number, as in "interrupt
    // (vector 14)".
    default: break;
  }
  return Fault{kind, vector, eip};
}

Fault RunFault(uc_err error, uint32_t eip) {
  // 6 is the vector InterruptFault maps to this kind, so both routes describe an invalid opcode
  // alike.
  if (error == UC_ERR_INSN_INVALID) return Fault{FaultKind::InvalidOpcode, 6, eip};
  return Fault{FaultKind::EmulatorError, 0, eip, UnicornText("run", error)};
}

support::Expected<CpuState> ReadCpuState(uc_engine *uc) {
  CpuState state;
  int ids[std::size(Registers)];
  void *values[std::size(Registers)];
  for (size_t index = 0; index < std::size(Registers); ++index) {
    ids[index] = Registers[index].unicornId;
    // Unicorn stores each register straight into its field of state, so values must follow the
    // order of ids.
    values[index] = &(state.*Registers[index].value);
  }
  SUPPORT_TRY(Check(uc_reg_read_batch(uc, ids, values, int(std::size(Registers))), "read the registers"));
  return state;
}

}  // namespace emu
