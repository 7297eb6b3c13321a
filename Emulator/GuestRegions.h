// The emulated machine's memory: a few page-aligned regions, each backed by
// host bytes that Unicorn maps in place, so the guest and the host share one
// copy. As the platform's GuestMemory it reads what the guest may read and
// writes only where the guest may write (RAM and stack): an out-pointer into
// flash fails instead of changing the image.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Support/GuestMemory.h"
#include "Emulator/Unicorn.h"

namespace emu {

class GuestRegions final : public support::GuestMemory {
 public:
  // Adds a region of zeroed host bytes with the guest's access rights
  // (UC_PROT_*); base and size are page multiples. Returns its bytes.
  std::span<uint8_t> Add(const char *name, uint32_t base, uint32_t size, uint32_t protection);

  // Maps every region into the engine over its host bytes.
  Done MapInto(uc_engine *uc) const;
  // Unmaps the region at base and maps it again, which drops whatever the
  // engine cached about its pages.
  Done Remap(uc_engine *uc, uint32_t base) const;

  // Host view of [address, address + size) when it lies in one region.
  std::span<uint8_t> View(uint32_t address, uint32_t size) const;
  // Host view of as much of [address, address + size) as the region holding
  // address has; empty when no region holds it.
  std::span<uint8_t> ViewFrom(uint32_t address, uint32_t size) const;

  bool Read(support::GuestAddress address, void *out, uint32_t size) const override;
  bool Write(support::GuestAddress address, const void *in, uint32_t size) override;
  // Rewrites only the pages of the range that may hold anything but value:
  // each page remembers the value it was last filled with until something
  // writes to it, so that a reset after a boot writes the few pages the
  // boot changed, not the whole region.
  bool Fill(support::GuestAddress address, uint8_t value, uint32_t size) override;

  // Writes to the range that did not go through Write (the guest's own,
  // seen by a hook, or the engine's through View): its pages hold unknown
  // bytes now.
  void Written(uint32_t address, uint32_t size);
  // Offset of the first byte of the range that is not value (size when
  // none), skipping the pages known to be filled with value.
  uint32_t FirstDiffering(uint32_t address, uint32_t size, uint8_t value) const;

 private:
  struct PageDeleter {
    void operator()(uint8_t *bytes) const;
  };
  // The value a page was last filled with; Unknown once written.
  static constexpr int Unknown = -1;
  struct Region {
    const char *name;
    uint32_t base;
    uint32_t size;
    uint32_t protection;
    std::unique_ptr<uint8_t[], PageDeleter> bytes;
    std::vector<int> filledWith;  // per page
  };
  const Region *Find(uint32_t address, uint32_t size) const;
  Region *Find(uint32_t address, uint32_t size);

  std::vector<Region> regions_;
};

}  // namespace emu
