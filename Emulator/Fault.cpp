#include "Fault.h"

#include <string_view>

#include "SimPlatform/Foundation.h"
#include "Support/HexText.h"
#include "Unicorn.h"

namespace emu {
namespace {

// What the address of each kind of fault names, for its description.
enum class Role { Access, Vector, None };

Role RoleOf(const std::string &kind) {
  static constexpr struct {
    std::string_view kind;
    Role role;
  } roles[] = {
      {"breakpoint", Role::Vector},   {"invalid opcode", Role::Vector}, {"divide error", Role::Vector},
      {"general protection", Role::Vector}, {"interrupt", Role::Vector},  {"halt", Role::None},
      {"instruction budget exhausted", Role::None}, {"run time limit exceeded", Role::None},
      {"nested guest call", Role::None},
      {"too many arguments", Role::None}, {"emulator error", Role::None},
  };
  for (const auto &entry : roles) {
    if (entry.kind == kind) return entry.role;
  }
  for (std::string_view limit : sim::LimitFaultKinds) {
    if (limit == kind) return Role::None;
  }
  return Role::Access;
}

}  // namespace

std::string Fault::Describe() const {
  std::string line = kind;
  switch (RoleOf(kind)) {
    case Role::Access: line += " at " + support::Hex32(address); break;
    case Role::Vector: line += " (vector " + std::to_string(address) + ")"; break;
    case Role::None: break;
  }
  line += " (eip " + support::Hex32(eip) + ")";
  if (!detail.empty()) line += ": " + detail;
  return line;
}

Fault MemoryFault(uc_mem_type type, uint32_t address, uint32_t eip, bool inFlash, bool inGuard) {
  const char *kind = "emulator error";
  switch (type) {
    case UC_MEM_READ_UNMAPPED: kind = inGuard ? "stack overflow" : "unmapped read"; break;
    case UC_MEM_WRITE_UNMAPPED: kind = inGuard ? "stack overflow" : "unmapped write"; break;
    case UC_MEM_FETCH_UNMAPPED: kind = "unmapped fetch"; break;
    case UC_MEM_WRITE_PROT: kind = inFlash ? "write to flash" : "write to read-only memory"; break;
    case UC_MEM_READ_PROT: kind = "read of execute-only memory"; break;
    case UC_MEM_FETCH_PROT: kind = "fetch from non-executable memory"; break;
    default: break;
  }
  return Fault{kind, address, eip, {}};
}

Fault InterruptFault(uint32_t vector, uint32_t eip) {
  const char *kind = "interrupt";
  switch (vector) {
    case 0: kind = "divide error"; break;
    case 3: kind = "breakpoint"; break;
    case 6: kind = "invalid opcode"; break;
    case 13: kind = "general protection"; break;
    default: break;
  }
  return Fault{kind, vector, eip, {}};
}

Fault RunFault(uc_err error, uint32_t eip) {
  if (error == UC_ERR_INSN_INVALID) return Fault{"invalid opcode", 6, eip, {}};
  return Fault{"emulator error", 0, eip, UnicornText("run", error)};
}

}  // namespace emu
