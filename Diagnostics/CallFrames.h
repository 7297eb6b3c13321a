// Where each routine of the image keeps its caller's frame, found from the
// routine's own instructions: at every instruction, how far above ESP the
// call frame address lies and where the callee-saved registers the routine
// has stored are. This is the call-frame information a debugger needs to
// walk from a routine to its callers, for code whose compiler records none
// (clang writes no DWARF frame data for this COFF target).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Support/Expected.h"

namespace diagnostics {

// DWARF's IA-32 register numbers (System V i386 psABI).
enum class DwarfRegister : uint8_t { Eax, Ecx, Edx, Ebx, Esp, Ebp, Esi, Edi, Eip };
inline constexpr size_t GeneralRegisters = 8;  // EAX to EDI

// The frame at one instruction. The call frame address (CFA) is ESP before
// the call that entered the routine: ESP + cfaOffset. The return address
// lies at CFA - 4. A routine that keeps a frame pointer (mov ebp, esp) may
// then align ESP (and esp, -8): from there until ESP is set from EBP again
// the CFA is EBP + ebpOffset, and cfaOffset only compares the heights that
// paths reach with.
struct FrameState {
  uint32_t cfaOffset = 4;
  uint32_t ebpOffset = 0;  // EBP = CFA - ebpOffset; 0 while EBP holds no frame address
  bool cfaOnEbp = false;
  // By DWARF number: the caller's value of the register lies at CFA -
  // saved[n]; 0 while the register still holds it.
  std::array<uint32_t, GeneralRegisters> saved{};
  bool operator==(const FrameState &) const = default;
};

// The state from address on, until the next row.
struct FrameRow {
  uint32_t address = 0;
  FrameState state;
};

struct RoutineRange {
  std::string name;               // for errors
  uint32_t begin = 0, end = 0;    // [begin, end) addresses
};

struct RoutineFrames {
  uint32_t begin = 0, end = 0;  // the entry, and the end of the last instruction reached
  std::vector<FrameRow> rows;   // by address, the first at begin
};

// code holds the bytes that lie at codeAddress; every routine lies in it.
// Each routine is followed from its entry along every path its jumps take;
// a jump out of its range is a tail call. An instruction that moves ESP in
// a way the analysis does not follow (mov esp from anything but the frame
// pointer, and esp without one, an ESP that two paths leave differently, a
// return with words still pushed) is an error
// that names it: frame data that might be wrong is never made.
support::Expected<std::vector<RoutineFrames>> FindCallFrames(std::span<const uint8_t> code, uint32_t codeAddress,
                                                             std::span<const RoutineRange> routines);

// The routines' frames as a DWARF .debug_frame section (32-bit DWARF, CIE
// version 1): one CIE for what every routine shares at its entry, then one
// FDE per routine with absolute 4-byte addresses.
std::vector<uint8_t> EncodeDebugFrame(std::span<const RoutineFrames> routines);

}  // namespace diagnostics
