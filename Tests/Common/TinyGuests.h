// Small guest programs for the tests, hand-assembled for IA-32 with
// tiny::Code. Each entry point follows the PEIM entry signature, cdecl.
#pragma once

#include <functional>
#include <vector>

#include "Emulator/MemoryMap.h"
#include "SimPlatform/Foundation.h"
#include "Tests/Common/TinyImage.h"

namespace tiny {

// Where a tiny image's entry point lies when it runs in place at the flash base.
inline constexpr uint32_t FlashEntry = emu::map::FlashBase + TextRva;

// A RAM word no service writes: the last word of the platform's scratch area.
inline constexpr uint32_t MarkerWord =
    emu::map::RamBase + sim::Foundation::ScratchOffset + sim::Foundation::ScratchSize - 4;

// The PEIM registers a notify list (one entry per flag, each naming its own
// PPI and the callback that body writes), installs that PPI, and returns
// whatever MarkerWord holds then. The callback's code starts at "callback";
// the PPI's descriptor is at "ppi".
inline Code PeimNotifiedOfItsOwnPpi(const std::vector<uint32_t> &flags, const std::function<void(Code &)> &callback) {
  Code code;
  code.Bytes({0x8B, 0x44, 0x24, 0x08})                  // mov eax, [esp+8]: PeiServices
      .Bytes({0x68}).AddressOf("notify")                 // push NotifyList
      .Bytes({0x50, 0x8B, 0x00, 0xFF, 0x50, 0x24})       // push eax; mov eax, [eax]; call [eax+36]: NotifyPpi
      .Bytes({0x83, 0xC4, 0x08})                         // add esp, 8
      .Bytes({0x8B, 0x44, 0x24, 0x08})
      .Bytes({0x68}).AddressOf("ppi")                      // push PpiList
      .Bytes({0x50, 0x8B, 0x00, 0xFF, 0x50, 0x18})       // call [eax+24]: InstallPpi
      .Bytes({0x83, 0xC4, 0x08})                         // add esp, 8
      .Bytes({0xA1}).U32(MarkerWord)                       // mov eax, [MarkerWord]
      .Bytes({0xC3})                                     // ret
      .Label("callback");
  callback(code);
  code.Label("guid")
      .Bytes({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01})
      .Label("ppi")
      .U32(0x80000010).AddressOf("guid").AddressOf("guid")
      .Label("notify");
  for (uint32_t flag : flags) code.U32(flag).AddressOf("guid").AddressOf("callback");
  return code;
}

// A callback body that reinstalls the PPI at "ppi", which makes every
// notification on it due again, then returns 0.
inline void ReinstallTheOwnPpi(Code &code) {
  code.Bytes({0x8B, 0x44, 0x24, 0x04})                  // mov eax, [esp+4]: PeiServices
      .Bytes({0x68}).AddressOf("ppi")                      // push NewPpi
      .Bytes({0x68}).AddressOf("ppi")                      // push OldPpi
      .Bytes({0x50, 0x8B, 0x00, 0xFF, 0x50, 0x1C})       // call [eax+28]: ReInstallPpi
      .Bytes({0x83, 0xC4, 0x0C, 0x31, 0xC0, 0xC3});      // add esp, 12; xor eax, eax; ret
}

// The PEIM loads a GDT of its own whose stack segment is 16-bit and based at
// the stack, so that SP wraps round within it; fills the stack with entry
// and returns into it. Every `ret` there pops entry again: the run stays on
// the trap page and never comes back to flash. ESP's upper half points the
// platform's reading of service arguments at the bulk area, which holds
// zeros, so that each service call succeeds.
inline Code RetChainOnTheTrapPage(uint32_t entry) {
  Code code;
  code.Bytes({0x0F, 0x01, 0x15}).AddressOf("gdtr")      // lgdt [gdtr]
      .Bytes({0xBF}).U32(emu::map::StackBase)            // mov edi, StackBase
      .Bytes({0xB9}).U32(emu::map::StackSize / 4)        // mov ecx, StackSize / 4
      .Bytes({0xB8}).U32(entry)                          // mov eax, entry
      .Bytes({0xFC, 0xF3, 0xAB})                        // cld; rep stosd
      .Bytes({0x66, 0xB8, 0x18, 0x00, 0x8E, 0xD0})      // mov ax, 0x18; mov ss, ax
      .Bytes({0xBC}).U32(emu::map::BulkBase)             // mov esp, BulkBase: SP 0
      .Bytes({0xC3})                                    // ret
      .Label("gdt")
      .U32(0).U32(0)
      .U32(0x0000FFFF).U32(0x00CF9B00)  // 0x08: flat 32-bit code, as the platform's
      .U32(0x0000FFFF).U32(0x00CF9300)  // 0x10: flat 32-bit data
      .U32(0x0000FFFF).U32(0x00009307)  // 0x18: 16-bit data, base 0x70000, limit 0xFFFF, accessed
      .Label("gdtr")
      .Bytes({0x1F, 0x00}).AddressOf("gdt");
  static_assert(emu::map::StackBase == 0x70000 && emu::map::StackSize == 0x10000, "the segment above is the stack");
  return code;
}

}  // namespace tiny
