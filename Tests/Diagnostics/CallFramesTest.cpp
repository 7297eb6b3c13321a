// The call-frame analysis on small hand-assembled routines: the stack
// height and saved registers at each instruction as IA-32 defines them
// (push and pop move ESP by 4, call returns with ESP as before under
// cdecl), the code it refuses, and the DWARF it writes for them.
#include <gtest/gtest.h>

#include "Diagnostics/CallFrames.h"

namespace {

using diagnostics::FindCallFrames;
using diagnostics::FrameState;
using diagnostics::RoutineRange;

constexpr uint32_t At = 0x10001000;
constexpr size_t Ebx = 3, Ebp = 5, Esi = 6, Edi = 7;  // DWARF register numbers

FrameState State(uint32_t cfaOffset, std::initializer_list<std::pair<size_t, uint32_t>> saved = {}) {
  FrameState state;
  state.cfaOffset = cfaOffset;
  for (const auto &[reg, offset] : saved) state.saved[reg] = offset;
  return state;
}

// With a frame pointer: EBP = CFA - ebpOffset; onEbp once ESP was aligned.
FrameState Framed(FrameState state, uint32_t ebpOffset, bool onEbp = false) {
  state.ebpOffset = ebpOffset;
  state.cfaOnEbp = onEbp;
  return state;
}

struct Row {
  uint32_t offset;  // from the routine's entry
  FrameState state;
};

struct FrameCase {
  const char *name;
  std::vector<uint8_t> code;
  std::vector<Row> rows;
  uint32_t end;  // of the last instruction reached, from the entry
};

const FrameCase FrameCases[] = {
    {"PrologueAndEpilogue",
     {0x56,                    // 0: push esi
      0x57,                    // 1: push edi
      0x83, 0xEC, 0x10,        // 2: sub esp, 16
      0xE8, 0x00, 0x00, 0x00, 0x00,  // 5: call (cdecl: ESP as before)
      0x83, 0xC4, 0x10,        // 10: add esp, 16
      0x5F,                    // 13: pop edi
      0x5E,                    // 14: pop esi
      0xC3},                   // 15: ret
     {{0, State(4)},
      {1, State(8, {{Esi, 8}})},
      {2, State(12, {{Esi, 8}, {Edi, 12}})},
      {5, State(28, {{Esi, 8}, {Edi, 12}})},
      {13, State(12, {{Esi, 8}, {Edi, 12}})},
      {14, State(8, {{Esi, 8}})},
      {15, State(4)}},
     16},
    // An early return in the middle: the code after it is reached by the
    // branch, with the body's height, not with the height after the ret.
    {"EarlyReturnThenBody",
     {0x53,              // 0: push ebx
      0x85, 0xC0,        // 1: test eax, eax
      0x75, 0x02,        // 3: jne 7
      0x5B,              // 5: pop ebx
      0xC3,              // 6: ret
      0x6A, 0x01,        // 7: push 1 (an argument; not a saved register)
      0x59,              // 9: pop ecx
      0x5B,              // 10: pop ebx
      0xC3},             // 11: ret
     {{0, State(4)},
      {1, State(8, {{Ebx, 8}})},
      {6, State(4)},
      {7, State(8, {{Ebx, 8}})},
      {9, State(12, {{Ebx, 8}})},
      {10, State(8, {{Ebx, 8}})},
      {11, State(4)}},
     12},
    // lea esp and a tail call out of the routine once the frame is gone.
    {"LeaAndTailCall",
     {0x8D, 0x64, 0x24, 0xF8,  // 0: lea esp, [esp-8]
      0x8D, 0x64, 0x24, 0x08,  // 4: lea esp, [esp+8]
      0xE9, 0x00, 0x01, 0x00, 0x00},  // 8: jmp out of the routine
     {{0, State(4)}, {4, State(12)}, {8, State(4)}},
     13},
    // A frame pointer, then ESP aligned below it (a UINT64 local): the CFA
    // follows EBP until lea esp, [ebp-4] makes ESP's height known again.
    {"AlignedBelowAFramePointer",
     {0x55,              // 0: push ebp
      0x89, 0xE5,        // 1: mov ebp, esp
      0x56,              // 3: push esi
      0x83, 0xE4, 0xF8,  // 4: and esp, -8
      0x83, 0xEC, 0x08,  // 7: sub esp, 8
      0x8D, 0x65, 0xFC,  // 10: lea esp, [ebp-4]
      0x5E,              // 13: pop esi
      0x5D,              // 14: pop ebp
      0xC3},             // 15: ret
     {{0, State(4)},
      {1, State(8, {{Ebp, 8}})},
      {3, Framed(State(8, {{Ebp, 8}}), 8)},
      {4, Framed(State(12, {{Ebp, 8}, {Esi, 12}}), 8)},
      {7, Framed(State(12, {{Ebp, 8}, {Esi, 12}}), 8, true)},
      {10, Framed(State(20, {{Ebp, 8}, {Esi, 12}}), 8, true)},
      {13, Framed(State(12, {{Ebp, 8}, {Esi, 12}}), 8)},
      {14, Framed(State(8, {{Ebp, 8}}), 8)},
      {15, State(4)}},
     16},
};

class CallFrames : public testing::TestWithParam<FrameCase> {};

TEST_P(CallFrames, FollowsTheStackHeight) {
  const FrameCase &c = GetParam();
  const RoutineRange routine{c.name, At, At + uint32_t(c.code.size())};
  const auto frames = FindCallFrames(c.code, At, std::span(&routine, 1));
  ASSERT_TRUE(frames) << frames.error();
  ASSERT_EQ(frames->size(), 1u);
  const auto &found = frames->front();
  EXPECT_EQ(found.begin, At);
  EXPECT_EQ(found.end, At + c.end);
  ASSERT_EQ(found.rows.size(), c.rows.size());
  for (size_t i = 0; i < c.rows.size(); ++i) {
    EXPECT_EQ(found.rows[i].address, At + c.rows[i].offset) << "row " << i;
    EXPECT_EQ(found.rows[i].state.cfaOffset, c.rows[i].state.cfaOffset) << "row " << i;
    EXPECT_EQ(found.rows[i].state.saved, c.rows[i].state.saved) << "row " << i;
    EXPECT_EQ(found.rows[i].state.ebpOffset, c.rows[i].state.ebpOffset) << "row " << i;
    EXPECT_EQ(found.rows[i].state.cfaOnEbp, c.rows[i].state.cfaOnEbp) << "row " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Routines, CallFrames, testing::ValuesIn(FrameCases),
                         [](const auto &info) { return std::string(info.param.name); });

struct RefusedCase {
  const char *name;
  std::vector<uint8_t> code;
  const char *error;
};

const RefusedCase RefusedCases[] = {
    {"MovEsp", {0x89, 0xC4, 0xC3},  // mov esp, eax; ret
     "Routine+0x0 (0x10001000): mov esp, eax moves ESP in a way the call-frame analysis does not follow"},
    // Without a frame pointer, or once EBP holds something else.
    {"AndEsp", {0x83, 0xE4, 0xF0, 0xC3}, "Routine+0x0 (0x10001000): and esp, 0xfffffff0 moves ESP"},
    {"AndEspAfterEbpChanged", {0x55, 0x89, 0xE5, 0x31, 0xED, 0x83, 0xE4, 0xF0, 0xC3},
     "Routine+0x5 (0x10001005): and esp, 0xfffffff0 moves ESP"},
    {"ReturnWithEspAligned", {0x55, 0x89, 0xE5, 0x83, 0xE4, 0xF0, 0xC3}, "Routine+0x6 (0x10001006): ret moves ESP"},
    // je 5; mov ebp, eax (EBP no longer the frame pointer); and esp, -16: one path may align ESP, the other not.
    {"AndEspOnOnePathWithoutFramePointer", {0x55, 0x89, 0xE5, 0x74, 0x02, 0x89, 0xC5, 0x83, 0xE4, 0xF0, 0xC3},
     "Routine+0x7 (0x10001007): and esp, 0xfffffff0 moves ESP"},
    // je 4; push eax; nop; pop ecx; ret: the pop is reached with 4 bytes pushed and with none.
    {"TwoHeightsMeet", {0x74, 0x02, 0x50, 0x90, 0x59, 0xC3},
     "Routine+0x4 (0x10001004): reached with two different stack heights (8 and 4 bytes)"},
    {"ReturnWithWordsPushed", {0x50, 0xC3}, "Routine+0x1 (0x10001001): ret returns with 4 bytes still pushed"},
    {"TailCallWithWordsPushed", {0x50, 0xE9, 0x00, 0x01, 0x00, 0x00}, "leaves the routine with 4 bytes still pushed"},
    {"FallsOffTheEnd", {0x90}, "Routine+0x1 (0x10001001): runs past the routine's end"},
    {"NoInstruction", {0xFF, 0xFF}, "Routine+0x0 (0x10001000): no valid instruction"},
};

class RefusedFrames : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedFrames, NamesTheInstruction) {
  const RefusedCase &c = GetParam();
  const RoutineRange routine{"Routine", At, At + uint32_t(c.code.size())};
  const auto frames = FindCallFrames(c.code, At, std::span(&routine, 1));
  ASSERT_FALSE(frames);
  EXPECT_NE(frames.error().find(c.error), std::string::npos) << frames.error();
}

INSTANTIATE_TEST_SUITE_P(Routines, RefusedFrames, testing::ValuesIn(RefusedCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The bytes DWARF 4 (section 6.4) gives for a CIE of IA-32 cdecl and the
// FDE of push esi / push ebx / sub esp, 0x100 / ... / pop esi / ret.
TEST(CallFrames, EncodesDebugFrame) {
  diagnostics::RoutineFrames routine{0x10000200, 0x10000290, {}};
  routine.rows = {{0x10000200, State(4)},
                  {0x10000201, State(8, {{Esi, 8}})},
                  {0x10000202, State(12, {{Esi, 8}, {Ebx, 12}})},
                  {0x10000230, State(268, {{Esi, 8}, {Ebx, 12}})},
                  {0x1000028F, State(4)}};
  const std::vector<uint8_t> expected = {
      // CIE: length 16, CIE_id, version 1, "", code 1, data -4, return column 8,
      // DW_CFA_def_cfa esp 4, DW_CFA_offset eip 1 (CFA - 4), two DW_CFA_nop.
      0x10, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x01, 0x7C, 0x08, 0x0C, 0x04, 0x04, 0x88, 0x01,
      0x00, 0x00,
      // FDE: length 32, CIE at 0, initial location, range 0x90.
      0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x10, 0x90, 0x00, 0x00, 0x00,
      0x41, 0x0E, 0x08, 0x86, 0x02,  // advance 1; CFA offset 8; esi at CFA - 8
      0x41, 0x0E, 0x0C, 0x83, 0x03,  // advance 1; CFA offset 12; ebx at CFA - 12
      0x40 | 0x2E, 0x0E, 0x8C, 0x02,       // advance 0x2e; CFA offset 268 (ULEB128)
      0x02, 0x5F, 0x0E, 0x04, 0xC3, 0xC6};  // DW_CFA_advance_loc1 0x5f; CFA offset 4; restore ebx, esi
  EXPECT_EQ(diagnostics::EncodeDebugFrame(std::span(&routine, 1)), expected);
}

// The FDE of the routine that aligns ESP below its frame pointer: the CFA
// becomes EBP + 8 (DW_CFA_def_cfa) while ESP is aligned and ESP + 12 again
// after lea esp, [ebp-4]; rows that change neither rule nor registers add nothing.
TEST(CallFrames, EncodesACfaOnTheFramePointer) {
  const FrameCase &c = FrameCases[3];
  ASSERT_STREQ(c.name, "AlignedBelowAFramePointer");
  diagnostics::RoutineFrames routine{At, At + c.end, {}};
  for (const Row &row : c.rows) routine.rows.push_back({At + row.offset, row.state});
  const std::vector<uint8_t> encoded = diagnostics::EncodeDebugFrame(std::span(&routine, 1));
  const std::vector<uint8_t> fde = {
      0x28, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x10, 0x10, 0x00, 0x00, 0x00,
      0x41, 0x0E, 0x08, 0x85, 0x02,  // advance 1; CFA offset 8; ebp at CFA - 8
      0x43, 0x0E, 0x0C, 0x86, 0x03,  // advance 3; CFA offset 12; esi at CFA - 12
      0x43, 0x0C, 0x05, 0x08,        // advance 3; CFA ebp + 8
      0x46, 0x0C, 0x04, 0x0C,        // advance 6; CFA esp + 12
      0x41, 0x0E, 0x08, 0xC6,        // advance 1; CFA offset 8; restore esi
      0x41, 0x0E, 0x04, 0xC5,        // advance 1; CFA offset 4; restore ebp
      0x00, 0x00};                   // DW_CFA_nop to a multiple of 4
  ASSERT_EQ(encoded.size(), 20 + fde.size());
  EXPECT_EQ(std::vector<uint8_t>(encoded.begin() + 20, encoded.end()), fde);
}

}  // namespace
