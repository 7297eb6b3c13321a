/*
 * Owns the host buffers behind guest memory and gives the engine and the host access to them. Add
 * creates the regions, MapInto then hands their buffers to Unicorn, and later accesses find their
 * region through Find, which accepts a range only if one region holds it whole. Read, Write and
 * Fill check the guest's rights, while the views do not. A fill value kept for each page lets Fill
 * and FirstDiffering pass over pages without touching their bytes.
 */
#include "Emulator/GuestRegions.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "Emulator/MemoryMap.h"

namespace emu {

// Memory from the aligned operator new[] must be released with the same alignment, which the
// default deleter would not pass.
void GuestRegions::PageDeleter::operator()(uint8_t *bytes) const {
  ::operator delete[](bytes, std::align_val_t{map::PageSize});
}

std::span<uint8_t> GuestRegions::Add(const char *name, uint32_t base, uint32_t size, uint32_t protection) {
  auto *bytes = static_cast<uint8_t *>(::operator new[](size, std::align_val_t{map::PageSize}));
  std::memset(bytes, 0, size);
  // The bytes are zero, so each page starts out as filled with 0. The returned span stays valid
  // when regions_ grows, since moving a Region leaves its buffer in place; a Region pointer from
  // Find does not.
  regions_.push_back(Region{name, base, size, protection, std::unique_ptr<uint8_t[], PageDeleter>(bytes),
                            std::vector<int>(size / map::PageSize, 0)});
  return {bytes, size};
}

Done GuestRegions::MapInto(uc_engine *uc) const {
  for (const Region &region : regions_) {
    // Unicorn keeps using this buffer after the call, so the regions must outlive their mapping. A
    // failure leaves the earlier regions mapped.
    const uc_err error = uc_mem_map_ptr(uc, region.base, region.size, region.protection, region.bytes.get());
    if (error != UC_ERR_OK) return support::Fail(UnicornText(std::string("map ") + region.name, error));
  }
  return support::Ok();
}

Done GuestRegions::Remap(uc_engine *uc, uint32_t base) const {
  for (const Region &region : regions_) {
    // Only a region's exact base matches, not an address inside it.
    if (region.base != base) continue;
    if (const uc_err error = uc_mem_unmap(uc, region.base, region.size); error != UC_ERR_OK) {
      return support::Fail(UnicornText(std::string("unmap ") + region.name, error));
    }
    // The contents survive because they live in the host buffer. If this call fails, the region
    // stays unmapped.
    const uc_err error = uc_mem_map_ptr(uc, region.base, region.size, region.protection, region.bytes.get());
    if (error != UC_ERR_OK) return support::Fail(UnicornText(std::string("map ") + region.name, error));
    return support::Ok();
  }
  return support::Fail("no region at the address to remap");
}

GuestRegions::Region *GuestRegions::Find(uint32_t address, uint32_t size) {
  return const_cast<Region *>(std::as_const(*this).Find(address, size));
}

const GuestRegions::Region *GuestRegions::Find(uint32_t address, uint32_t size) const {
  for (const Region &region : regions_) {
    // The sums are 64-bit because a region may end at 4 GiB: base 0xFFF00000 plus size 0x100000
    // would wrap to 0 in 32 bits. With size 0, the address just past a region's end matches too.
    if (address >= region.base && uint64_t(address) + size <= uint64_t(region.base) + region.size) return &region;
  }
  return nullptr;
}

std::span<uint8_t> GuestRegions::View(uint32_t address, uint32_t size) const {
  const Region *region = Find(address, size);
  if (region == nullptr) return {};
  // Writing through the view leaves the page's fill value as it was, so the caller must report the
  // range to Written.
  return {region->bytes.get() + (address - region->base), size};
}

std::span<uint8_t> GuestRegions::ViewFrom(uint32_t address, uint32_t size) const {
  const Region *region = Find(address, 1);
  if (region == nullptr) return {};
  const uint32_t offset = address - region->base;
  // Cut at the region's end: 16 bytes asked for 4 bytes before it give a view of 4.
  return {region->bytes.get() + offset, std::min(size, region->size - offset)};
}

bool GuestRegions::Read(support::GuestAddress address, void *out, uint32_t size) const {
  const Region *region = Find(address, size);
  if (region == nullptr || (region->protection & UC_PROT_READ) == 0) return false;
  // An empty read still needs a readable region, but out is not touched.
  if (size != 0) std::memcpy(out, region->bytes.get() + (address - region->base), size);
  return true;
}

bool GuestRegions::Write(support::GuestAddress address, const void *in, uint32_t size) {
  Region *region = Find(address, size);
  if (region == nullptr || (region->protection & UC_PROT_WRITE) == 0) return false;
  // memmove, because in may point into this same region's buffer.
  if (size != 0) std::memmove(region->bytes.get() + (address - region->base), in, size);
  Written(address, size);
  return true;
}

bool GuestRegions::Fill(support::GuestAddress address, uint8_t value, uint32_t size) {
  Region *region = Find(address, size);
  if (region == nullptr || (region->protection & UC_PROT_WRITE) == 0) return false;
  // Goes page by page, counted from the region's base: a range from the middle of page 0 to the
  // middle of page 2 becomes the tail of 0, all of 1 and the head of 2.
  for (uint32_t offset = address - region->base; offset < address - region->base + size;) {
    const uint32_t page = offset / map::PageSize;
    const uint32_t end = std::min((page + 1) * map::PageSize, address - region->base + size);
    const bool whole = offset % map::PageSize == 0 && end - offset == map::PageSize;
    if (region->filledWith[page] != value || !whole) std::memset(region->bytes.get() + offset, value, end - offset);
    if (whole) region->filledWith[page] = value;
    offset = end;
  }
  return true;
}

void GuestRegions::Written(uint32_t address, uint32_t size) {
  // Without this, size - 1 below would wrap for an empty range at the region's base.
  if (size == 0) return;
  Region *region = Find(address, size);
  if (region == nullptr) return;
  const uint32_t first = (address - region->base) / map::PageSize;
  // The last byte decides the last page: two bytes starting at the final byte of page 0 mark pages
  // 0 and 1.
  const uint32_t last = (address - region->base + size - 1) / map::PageSize;
  for (uint32_t page = first; page <= last; ++page) region->filledWith[page] = Unknown;
}

uint32_t GuestRegions::FirstDiffering(uint32_t address, uint32_t size, uint8_t value) const {
  const Region *region = Find(address, size);
  // A range outside the regions gives 0, the same answer as a first byte that differs.
  if (region == nullptr) return 0;
  const uint8_t *bytes = region->bytes.get() + (address - region->base);
  for (uint32_t offset = 0; offset < size;) {
    const uint32_t inRegion = address - region->base + offset;
    // offset counts from address but pages count from the region's base, so a range starting 16
    // bytes before a page boundary has its first pageEnd at 16.
    const uint32_t pageEnd = std::min(size, offset + (map::PageSize - inRegion % map::PageSize));
    if (region->filledWith[inRegion / map::PageSize] == value) {
      offset = pageEnd;
      continue;
    }
    for (; offset < pageEnd; ++offset) {
      if (bytes[offset] != value) return offset;
    }
  }
  return size;
}

}  // namespace emu
