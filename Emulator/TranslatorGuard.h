// Unicorn 2.0.1 ends the whole process (abort(), after printing "tcg fatal
// error") when it translates a far CALL or JMP whose operand is a register
// (FF /3 or FF /5 with a register ModRM), an encoding a CPU answers with
// #UD. A guest can jump onto those two bytes anywhere, even into the middle
// of another instruction, so no scan of the image can rule them out. Every
// run therefore goes through this guard: an abort raised while Unicorn
// itself translates or runs guest code comes back as an empty result, and
// the engine that raised it is discarded. An abort raised while one of our
// own hooks runs is not Unicorn's, nor is a SIGABRT sent from outside the
// thread: both go on to the handler that was in place before, as if the
// guard were not there.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include <unicorn/unicorn.h>

namespace emu::guard {

// uc_emu_start(uc, begin, until, 0, 0), or empty when Unicorn aborted. The
// engine must then only be read (registers) and closed, never run again.
std::optional<uc_err> EmuStart(uc_engine *uc, uint64_t begin, uint64_t until);

// Held for the duration of each of our hooks.
class InHook {
 public:
  InHook();
  ~InHook();
  InHook(const InHook &) = delete;
  InHook &operator=(const InHook &) = delete;
};

// The address of the first instruction, among those that start at starts,
// that Unicorn cannot translate; empty when none is. code holds the bytes
// from starts' first address on.
std::optional<uint32_t> UntranslatableInstruction(std::span<const uint32_t> starts, std::span<const uint8_t> code);

}  // namespace emu::guard
