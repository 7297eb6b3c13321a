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
#include "Unicorn.h"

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

  bool Read(support::GuestAddress address, void *out, uint32_t size) const override;
  bool Write(support::GuestAddress address, const void *in, uint32_t size) override;

 private:
  struct PageDeleter {
    void operator()(uint8_t *bytes) const;
  };
  struct Region {
    const char *name;
    uint32_t base;
    uint32_t size;
    uint32_t protection;
    std::unique_ptr<uint8_t[], PageDeleter> bytes;
  };
  const Region *Find(uint32_t address, uint32_t size) const;

  std::vector<Region> regions_;
};

}  // namespace emu
