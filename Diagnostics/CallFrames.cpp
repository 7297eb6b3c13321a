/*
 * Simulates each routine's effect on ESP and EBP instruction by instruction, then writes the
 * result as DWARF frame data. FindCallFrames opens one disassembler and runs a Walker per routine:
 * Walk keeps a stack of paths still to follow, Decode reads one instruction, and Apply updates the
 * FrameState and says where control goes. The states recorded before each instruction become rows,
 * with equal neighbours merged. EncodeDebugFrame writes only the differences between rows and
 * relies on saved offsets being multiples of 4, which FindCallFrames checks.
 */
#include "Diagnostics/CallFrames.h"

#include <capstone/capstone.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "Support/HexText.h"
#include "Support/LittleEndian.h"

namespace diagnostics {
namespace {

using support::Fail;

// Also the lowest height the walk accepts: at cfaOffset 4, ESP points at the return address and
// the routine has nothing of its own on the stack.
constexpr uint32_t ReturnAddressBytes = 4;

// Capstone numbers registers its own way, so each is mapped by name; one not listed, such as a
// 16-bit register, gives nullopt and is not tracked as saved.
std::optional<DwarfRegister> DwarfNumber(unsigned reg) {
  switch (reg) {
    case X86_REG_EAX: return DwarfRegister::Eax;
    case X86_REG_ECX: return DwarfRegister::Ecx;
    case X86_REG_EDX: return DwarfRegister::Edx;
    case X86_REG_EBX: return DwarfRegister::Ebx;
    case X86_REG_ESP: return DwarfRegister::Esp;
    case X86_REG_EBP: return DwarfRegister::Ebp;
    case X86_REG_ESI: return DwarfRegister::Esi;
    case X86_REG_EDI: return DwarfRegister::Edi;
    default: return std::nullopt;
  }
}

// The registers a cdecl callee keeps for its caller.
bool CalleeSaved(DwarfRegister reg) {
  return reg == DwarfRegister::Ebx || reg == DwarfRegister::Ebp || reg == DwarfRegister::Esi ||
         reg == DwarfRegister::Edi;
}

// Detail must be on because Apply reads operands and prefixes and asks which registers an
// instruction writes.
struct CapstoneHandle {
  csh handle = 0;
  bool open = false;
  CapstoneHandle() {
    open = cs_open(CS_ARCH_X86, CS_MODE_32, &handle) == CS_ERR_OK &&
           cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON) == CS_ERR_OK;
  }
  ~CapstoneHandle() {
    if (open) cs_close(&handle);
  }
};

struct Decoded {
  // Decode asks for a single instruction, so the deleter frees a count of 1.
  std::unique_ptr<cs_insn, void (*)(cs_insn *)> insn{nullptr, [](cs_insn *i) { cs_free(i, 1); }};
  std::string Text() const {
    std::string text = insn->mnemonic;
    if (insn->op_str[0] != '\0') text += std::string(" ") + insn->op_str;
    return text;
  }
};

// What one instruction does to the frame.
struct Effect {
  // Next goes on to the following instruction, Jump only to target, Branch to both, and End stops
  // the path.
  enum Kind { Next, Jump, Branch, End } kind = Next;
  uint32_t target = 0;  // of Jump and Branch; 0 for an indirect jump
};

class Walker {
 public:
  Walker(const CapstoneHandle &capstone, std::span<const uint8_t> code, uint32_t codeAddress,
         const RoutineRange &routine)
      : cs_(capstone.handle), code_(code), codeAddress_(codeAddress), routine_(routine) {}

  // Follows one path until it ends or meets an address already walked in an equal state, then
  // takes another from pending. Each pending entry carries its own copy of the state, so what one
  // side of a branch does to the stack does not reach the other.
  support::Expected<RoutineFrames> Walk() {
    std::vector<std::pair<uint32_t, FrameState>> pending = {{routine_.begin, FrameState{}}};
    while (!pending.empty()) {
      auto [address, state] = pending.back();
      pending.pop_back();
      while (true) {
        if (address < routine_.begin || address >= routine_.end) return Fail(Where(address) + ": runs past the routine's end");
        const auto seen = seen_.find(address);
        if (seen != seen_.end()) {
          // Paths that agree on all but whether EBP is still the frame
          // pointer go on as if it were not: the code from here on is
          // followed again without it, unless it already was.
          FrameState withoutFramePointer = seen->second.state;
          withoutFramePointer.ebpOffset = state.ebpOffset;
          // Applies only when EBP's offset is the sole difference and the CFA is not on EBP; there
          // the CFA is computed from that offset, so it could not be dropped.
          if (withoutFramePointer == state && !state.cfaOnEbp && seen->second.state.ebpOffset != state.ebpOffset) {
            if (seen->second.state.ebpOffset == 0) break;
            state.ebpOffset = 0;
            // With the entry gone, the next turn decodes this address afresh and records it with
            // 0. A recorded 0 is never raised again, so an address is redone at most once and the
            // loop ends.
            seen_.erase(seen);
            continue;
          }
          if (seen->second.state != state) {
            return Fail(Where(address) + ": reached with two different stack heights (" +
                        std::to_string(seen->second.state.cfaOffset) + " and " + std::to_string(state.cfaOffset) +
                        " bytes)");
          }
          break;
        }
        SUPPORT_TRY_ASSIGN(Decoded decoded, Decode(address));
        // Recorded before Apply changes state, because a row describes the frame as the
        // instruction finds it: a push at the entry still shows 4, and the address after it shows
        // 8.
        seen_[address] = {state, decoded.insn->size};
        SUPPORT_TRY_ASSIGN(const Effect effect, Apply(*decoded.insn, state, decoded.Text()));
        const uint32_t next = address + decoded.insn->size;
        if (effect.kind == Effect::End) break;
        const bool inside = effect.target >= routine_.begin && effect.target < routine_.end;
        // The routine jumped to returns to this one's caller, so ESP must already point at the
        // return address. An indirect jump, with target 0, counts as leaving unless the range
        // holds address 0.
        if (effect.kind != Effect::Next && !inside && state.cfaOffset != ReturnAddressBytes) {
          return Fail(Where(address) + ": " + decoded.Text() + " leaves the routine with " +
                      std::to_string(state.cfaOffset - ReturnAddressBytes) + " bytes still pushed");
        }
        if (effect.kind == Effect::Jump) {
          if (!inside) break;  // a tail call
          address = effect.target;
          continue;
        }
        // The taken side waits with the state as it is here, while the loop goes on with the
        // fall-through.
        if (effect.kind == Effect::Branch && inside) pending.push_back({effect.target, state});
        address = next;
      }
    }

    RoutineFrames frames{routine_.begin, routine_.begin, {}};
    // seen_ is ordered by address, not by the order walked, so the rows come out sorted. Bytes
    // that no path reached fall under the row before them.
    for (const auto &[address, seen] : seen_) {
      if (frames.rows.empty() || frames.rows.back().state != seen.state) frames.rows.push_back({address, seen.state});
      frames.end = std::max(frames.end, address + seen.size);
    }
    return frames;
  }

 private:
  std::string Where(uint32_t address) const {
    return routine_.name + "+0x" + support::HexNumber(address - routine_.begin) + " (" + support::Hex32(address) + ")";
  }

  support::Expected<Decoded> Decode(uint32_t address) {
    const size_t offset = address - codeAddress_;
    // offset wraps round when address lies below codeAddress_, so the addresses are compared as
    // well.
    if (address < codeAddress_ || offset >= code_.size()) return Fail(Where(address) + ": lies outside the code");
    Decoded decoded;
    cs_insn *insn = nullptr;
    const uint8_t *bytes = code_.data() + offset;
    if (cs_disasm(cs_, bytes, code_.size() - offset, address, 1, &insn) != 1) {
      return Fail(Where(address) + ": no valid instruction");
    }
    decoded.insn.reset(insn);
    return decoded;
  }

  // Changes state to what it is after insn. A case that breaks instead of returning leaves the
  // instruction to the checks after the switch, which refuse a write to ESP.
  support::Expected<Effect> Apply(const cs_insn &insn, FrameState &state, const std::string &text) {
    const cs_x86 &x86 = insn.detail->x86;
    const auto unfollowed = [&] { return Fail(Where(uint32_t(insn.address)) + ": " + text + " moves ESP in a way the call-frame analysis does not follow"); };
    const auto isEsp = [](const cs_x86_op &op) { return op.type == X86_OP_REG && op.reg == X86_REG_ESP; };
    // With the 0x66 prefix a push or pop moves ESP by 2, not by the 4 that the cases below count.
    if (x86.prefix[2] == 0x66 && (insn.id == X86_INS_PUSH || insn.id == X86_INS_POP)) return unfollowed();

    const auto isEbp = [](const cs_x86_op &op) { return op.type == X86_OP_REG && op.reg == X86_REG_EBP; };
    // ESP set from the frame pointer: its height is known again.
    const auto fromFramePointer = [&](int64_t disp) -> support::Expected<Effect> {
      // As ESP = EBP + disp and EBP = CFA - ebpOffset, the height is ebpOffset - disp: with
      // ebpOffset 8, lea esp, [ebp - 12] gives 20. In 64 bits a result out of range shows before
      // it is narrowed.
      const int64_t height = int64_t(state.ebpOffset) - disp;
      if (state.ebpOffset == 0 || height < ReturnAddressBytes || height > 0x7FFFFFFF) return unfollowed();
      state.cfaOffset = uint32_t(height);
      state.cfaOnEbp = false;
      return Effect{};
    };

    switch (insn.id) {
      case X86_INS_PUSH: {
        state.cfaOffset += 4;
        const auto reg = x86.op_count == 1 && x86.operands[0].type == X86_OP_REG ? DwarfNumber(x86.operands[0].reg)
                                                                                  : std::nullopt;
        // A callee-saved register is stored before the routine changes it,
        // so its first push holds the caller's value.
        if (reg && CalleeSaved(*reg) && state.saved[size_t(*reg)] == 0) {
          if (state.cfaOnEbp) return unfollowed();  // below an aligned ESP: no known distance from the CFA
          // The pushed value lies at the new ESP, which is CFA - cfaOffset: push ebp at the entry
          // makes both numbers 8.
          state.saved[size_t(*reg)] = state.cfaOffset;
        }
        return Effect{};
      }
      case X86_INS_POP: {
        if (x86.op_count == 1 && isEsp(x86.operands[0])) return unfollowed();
        const auto reg = x86.op_count == 1 && x86.operands[0].type == X86_OP_REG ? DwarfNumber(x86.operands[0].reg)
                                                                                  : std::nullopt;
        // Below an aligned ESP the true height is unknown, so nothing tells whether this pop reads
        // the register's saved slot.
        if (reg && state.saved[size_t(*reg)] != 0 && state.cfaOnEbp) return unfollowed();
        // Only a pop from the very slot gives the caller's value back. The test comes before
        // cfaOffset drops, since the word being popped lies at CFA - cfaOffset.
        if (reg && state.saved[size_t(*reg)] == state.cfaOffset) state.saved[size_t(*reg)] = 0;
        if (reg == DwarfRegister::Ebp) state.ebpOffset = 0;
        // At height 4 the word on top is the return address, which a followed routine may not pop.
        if (state.cfaOffset < ReturnAddressBytes + 4) return unfollowed();
        state.cfaOffset -= 4;
        return Effect{};
      }
      case X86_INS_MOV:
        // After push ebp this records 8. Once the CFA is on EBP the condition fails, and the EBP
        // check after the switch refuses the instruction.
        if (x86.op_count == 2 && isEbp(x86.operands[0]) && isEsp(x86.operands[1]) && !state.cfaOnEbp) {
          state.ebpOffset = state.cfaOffset;
          return Effect{};
        }
        if (x86.op_count == 2 && isEsp(x86.operands[0])) {
          return isEbp(x86.operands[1]) ? fromFramePointer(0) : unfollowed();
        }
        break;
      case X86_INS_LEAVE: {  // mov esp, ebp; pop ebp
        // With ebpOffset 8 and EBP saved at 8, the height returns to 8, the slot matches and is
        // cleared, and the height ends at 4, as ret requires.
        SUPPORT_TRY(fromFramePointer(0));
        if (state.saved[size_t(DwarfRegister::Ebp)] == state.cfaOffset) state.saved[size_t(DwarfRegister::Ebp)] = 0;
        state.ebpOffset = 0;
        if (state.cfaOffset < ReturnAddressBytes + 4) return unfollowed();
        state.cfaOffset -= 4;
        return Effect{};
      }
      case X86_INS_AND:
        // Aligning ESP below a frame pointer: the CFA follows EBP until ESP
        // comes back from it.
        if (x86.op_count == 2 && isEsp(x86.operands[0]) && x86.operands[1].type == X86_OP_IMM &&
            state.ebpOffset != 0) {
          // cfaOffset stays as it was, because how many bytes the mask drops depends on ESP at run
          // time.
          state.cfaOnEbp = true;
          return Effect{};
        }
        break;
      case X86_INS_PUSHFD:
        state.cfaOffset += 4;
        return Effect{};
      case X86_INS_POPFD:
        if (state.cfaOffset < ReturnAddressBytes + 4) return unfollowed();
        state.cfaOffset -= 4;
        return Effect{};
      case X86_INS_ADD:
      case X86_INS_SUB:
        if (x86.op_count == 2 && isEsp(x86.operands[0])) {
          if (x86.operands[1].type != X86_OP_IMM) return unfollowed();
          // Growing the stack raises the height: sub esp, 16 takes 8 to 24, and add esp, 16 takes
          // it back.
          const int64_t change = insn.id == X86_INS_SUB ? x86.operands[1].imm : -x86.operands[1].imm;
          const int64_t height = int64_t(state.cfaOffset) + change;
          if (height < ReturnAddressBytes || height > 0x7FFFFFFF) return unfollowed();
          state.cfaOffset = uint32_t(height);
          return Effect{};
        }
        break;
      case X86_INS_LEA:
        if (x86.op_count == 2 && isEsp(x86.operands[0])) {
          const x86_op_mem &mem = x86.operands[1].mem;
          if (mem.base == X86_REG_EBP && mem.index == X86_REG_INVALID) return fromFramePointer(mem.disp);
          if (mem.base != X86_REG_ESP || mem.index != X86_REG_INVALID) return unfollowed();
          // Adding disp to ESP lowers the height by disp, so [esp + 16] acts like add esp, 16.
          const int64_t height = int64_t(state.cfaOffset) - mem.disp;
          if (height < ReturnAddressBytes || height > 0x7FFFFFFF) return unfollowed();
          state.cfaOffset = uint32_t(height);
          return Effect{};
        }
        break;
      case X86_INS_CALL:
        return Effect{};  // cdecl: the callee returns with ESP as it was before the call
      case X86_INS_RET:
        // Here cfaOffset is not ESP's true distance from the CFA, so even a value of 4 would not
        // show that ESP points at the return address.
        if (state.cfaOnEbp) return unfollowed();
        if (state.cfaOffset != ReturnAddressBytes) {
          return Fail(Where(uint32_t(insn.address)) + ": " + text + " returns with " +
                      std::to_string(state.cfaOffset - ReturnAddressBytes) + " bytes still pushed");
        }
        return Effect{Effect::End};
      // The path stops here, so a trap placed after a call that does not return keeps the walk
      // from running past the routine's end.
      case X86_INS_INT3:
      case X86_INS_UD2:
      case X86_INS_HLT:
        return Effect{Effect::End};
      default:
        break;
    }
    if (cs_insn_group(cs_, &insn, X86_GRP_JUMP)) {
      const bool direct = x86.op_count == 1 && x86.operands[0].type == X86_OP_IMM;
      const uint32_t target = direct ? uint32_t(x86.operands[0].imm) : 0;
      return Effect{insn.id == X86_INS_JMP ? Effect::Jump : Effect::Branch, target};
    }
    // Anything else must leave ESP alone.
    cs_regs read, written;
    uint8_t readCount = 0, writtenCount = 0;
    // The list includes registers written implicitly, which the operands alone would not show.
    if (cs_regs_access(cs_, &insn, read, &readCount, written, &writtenCount) != CS_ERR_OK) return unfollowed();
    if (std::find(written, written + writtenCount, X86_REG_ESP) != written + writtenCount) return unfollowed();
    if (std::find(written, written + writtenCount, X86_REG_EBP) != written + writtenCount) {
      // While the CFA hangs on EBP, losing EBP loses the frame; otherwise ESP still locates it,
      // and only the way back through EBP is gone.
      if (state.cfaOnEbp) return unfollowed();
      state.ebpOffset = 0;  // no longer the frame pointer
    }
    return Effect{};
  }

  // The state before the instruction, and the instruction's length, from which Walk finds the
  // routine's end.
  struct Seen {
    FrameState state;
    uint32_t size = 0;
  };
  // Borrowed from the CapstoneHandle in FindCallFrames, which outlives each Walker.
  csh cs_;
  std::span<const uint8_t> code_;
  uint32_t codeAddress_;
  const RoutineRange &routine_;
  std::map<uint32_t, Seen> seen_;
};

// DWARF call frame instructions (DWARF 4, section 7.23).
enum : uint8_t {
  CfaNop = 0x00,
  CfaAdvanceLoc = 0x40,  // low 6 bits: the delta
  CfaOffset = 0x80,      // low 6 bits: the register; ULEB128 factored offset
  CfaRestore = 0xC0,     // low 6 bits: the register
  CfaAdvanceLoc1 = 0x02,
  CfaAdvanceLoc2 = 0x03,
  CfaAdvanceLoc4 = 0x04,
  CfaDefCfa = 0x0C,
  CfaDefCfaOffset = 0x0E,
};
constexpr int DataAlignment = -4;  // each saved register lies a multiple of 4 bytes below the CFA

// Writes 7 bits a byte, lowest first, with the top bit set while more follow: 300 becomes AC 02.
// The test at the end of the loop makes 0 one byte, not none.
void AppendUleb(std::vector<uint8_t> &out, uint32_t value) {
  do {
    uint8_t byte = value & 0x7F;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    out.push_back(byte);
  } while (value != 0);
}

// Picks the shortest form that holds delta, in bytes because the code alignment factor is 1: 5
// becomes 45, 0x40 becomes 02 40, and 300 becomes 03 2C 01.
void AdvanceTo(std::vector<uint8_t> &out, uint32_t delta) {
  if (delta < 0x40) {
    out.push_back(uint8_t(CfaAdvanceLoc | delta));
  } else if (delta <= 0xFF) {
    out.push_back(CfaAdvanceLoc1);
    out.push_back(uint8_t(delta));
  } else if (delta <= 0xFFFF) {
    out.push_back(CfaAdvanceLoc2);
    support::AppendLe(out, delta, 2);
  } else {
    out.push_back(CfaAdvanceLoc4);
    support::AppendLe(out, delta, 4);
  }
}

// Appends one CIE or FDE: its length, then body, padded with DW_CFA_nop to
// a multiple of the address size.
void AppendEntry(std::vector<uint8_t> &out, std::vector<uint8_t> body) {
  while ((body.size() + 4) % 4 != 0) body.push_back(CfaNop);
  // The length does not count its own 4 bytes.
  support::AppendLe(out, body.size(), 4);
  out.insert(out.end(), body.begin(), body.end());
}

}  // namespace

support::Expected<std::vector<RoutineFrames>> FindCallFrames(std::span<const uint8_t> code, uint32_t codeAddress,
                                                             std::span<const RoutineRange> routines) {
  const CapstoneHandle capstone;
  if (!capstone.open) return Fail("cannot open the disassembler");
  std::vector<RoutineFrames> all;
  for (const RoutineRange &routine : routines) {
    SUPPORT_TRY_ASSIGN(RoutineFrames frames, Walker(capstone, code, codeAddress, routine).Walk());
    for (const FrameRow &row : frames.rows) {
      for (uint32_t saved : row.state.saved) {
        // EncodeDebugFrame divides these by 4 and would lose a remainder: sub esp, 2 then push ebx
        // at the entry saves at 10, which would be written as 2 and read back as CFA - 8.
        if (saved % 4 != 0) return Fail(routine.name + ": a register saved at an unaligned stack height");
      }
    }
    all.push_back(std::move(frames));
  }
  return all;
}

std::vector<uint8_t> EncodeDebugFrame(std::span<const RoutineFrames> routines) {
  std::vector<uint8_t> out;
  // The CIE: at a routine's entry the CFA is ESP + 4 and the return
  // address lies at CFA - 4.
  std::vector<uint8_t> cie;
  // This value marks a CIE; an FDE holds the offset of its CIE in the same place.
  support::AppendLe(cie, 0xFFFFFFFF, 4);  // CIE_id
  cie.push_back(1);                       // version
  cie.push_back(0);                       // augmentation ""
  AppendUleb(cie, 1);                     // code alignment factor
  // The low 7 bits of -4 are 0x7C, whose bit 6 is the sign, so one byte is enough.
  cie.push_back(uint8_t(DataAlignment & 0x7F));  // SLEB128 -4
  cie.push_back(uint8_t(DwarfRegister::Eip));    // return address register
  cie.push_back(CfaDefCfa);
  AppendUleb(cie, uint32_t(DwarfRegister::Esp));
  AppendUleb(cie, ReturnAddressBytes);
  cie.push_back(uint8_t(CfaOffset | uint8_t(DwarfRegister::Eip)));
  // Offsets are stored divided by the data alignment: 4 / 4 = 1, read back as 1 * -4 from the CFA.
  AppendUleb(cie, ReturnAddressBytes / -DataAlignment);
  AppendEntry(out, std::move(cie));

  for (const RoutineFrames &routine : routines) {
    std::vector<uint8_t> fde;
    support::AppendLe(fde, 0, 4);  // CIE_pointer: the CIE above, at offset 0
    support::AppendLe(fde, routine.begin, 4);
    support::AppendLe(fde, routine.end - routine.begin, 4);
    // The CFA's rule: ESP + cfaOffset, or EBP + ebpOffset; a row that
    // changes neither it nor a saved register writes nothing.
    const auto rule = [](const FrameState &state) {
      return state.cfaOnEbp ? std::pair(DwarfRegister::Ebp, state.ebpOffset) : std::pair(DwarfRegister::Esp, state.cfaOffset);
    };
    // The default state equals what the CIE sets up, ESP + 4 with nothing saved, so the entry's
    // row writes nothing.
    FrameState last;
    uint32_t at = routine.begin;
    for (const FrameRow &row : routine.rows) {
      // mov ebp, esp, for one, changes only ebpOffset while the CFA is on ESP. at stays behind on
      // a skipped row, so the next advance counts from the last row written.
      if (rule(row.state) == rule(last) && row.state.saved == last.saved) continue;
      if (row.address != at) AdvanceTo(fde, row.address - at);
      at = row.address;
      // A new base register needs both register and offset, as 0C 05 08 for EBP + 8; otherwise the
      // shorter form keeps the register and replaces the offset.
      if (rule(row.state).first != rule(last).first) {
        fde.push_back(CfaDefCfa);
        AppendUleb(fde, uint32_t(rule(row.state).first));
        AppendUleb(fde, rule(row.state).second);
      } else if (rule(row.state).second != rule(last).second) {
        fde.push_back(CfaDefCfaOffset);
        AppendUleb(fde, rule(row.state).second);
      }
      for (size_t reg = 0; reg < GeneralRegisters; ++reg) {
        if (row.state.saved[reg] == last.saved[reg]) continue;
        if (row.state.saved[reg] == 0) {
          // Puts the register back under the CIE's rule, which names no saved place for EAX to
          // EDI.
          fde.push_back(uint8_t(CfaRestore | reg));
        } else {
          fde.push_back(uint8_t(CfaOffset | reg));
          // After a one-byte push ebp at the entry the row reads 41, 0E 08, 85 02: advance 1, CFA
          // at ESP + 8, EBP at CFA - 2 * 4.
          AppendUleb(fde, row.state.saved[reg] / -DataAlignment);
        }
      }
      // Each row is compared with the last one written, since that is the state a reader of the
      // section has built up so far.
      last = row.state;
    }
    AppendEntry(out, std::move(fde));
  }
  return out;
}

}  // namespace diagnostics
