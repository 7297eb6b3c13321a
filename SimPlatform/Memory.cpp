// The HOB list and the memory services: CreateHob, AllocatePool (a memory
// pool HOB), AllocatePages and FreePages (memory allocation HOBs),
// InstallPeiMemory (the HOB list moves into permanent memory), CopyMem and
// SetMem. The memory the PHIT describes holds the HOB list from its bottom
// up and the pages handed out from EfiFreeMemoryTop down.
#include <algorithm>
#include <string>

#include "SimPlatform/Foundation.h"
#include "Support/HexText.h"
#include "Support/LittleEndian.h"

namespace sim {
namespace {

constexpr uint32_t Align8(uint32_t value) { return (value + 7u) & ~7u; }

// Longest copy or fill the model performs: more than any memory of the
// emulated machine, so that a longer one names memory it does not have.
constexpr uint32_t MaxMemoryOperation = 64u << 20;

std::string Range(uint64_t begin, uint64_t length) {
  return support::Hex32(uint32_t(begin)) + " (" + std::to_string(length) + " bytes)";
}

}  // namespace

bool Foundation::HobFits(uint32_t size) const {
  return size <= abi::LargestHob && uint64_t(hobEnd_) + size + abi::HobHeaderSize <= freeTop_;
}

GuestAddress Foundation::AppendHob(uint16_t type, std::span<const uint8_t> body) {
  const uint32_t size = Align8(abi::HobHeaderSize + uint32_t(body.size()));  // HOB lengths are kept in 8-byte steps
  if (body.size() > abi::LargestHob || !HobFits(size)) return 0;
  std::vector<uint8_t> bytes(size, 0);
  support::PutLe16(bytes.data(), type);
  support::PutLe16(bytes.data() + 2, uint16_t(size));
  std::copy(body.begin(), body.end(), bytes.begin() + abi::HobHeaderSize);
  const GuestAddress hob = hobEnd_;
  memory_.Write(hob, bytes.data(), size);
  hobEnd_ += size;
  WriteHandoff();
  if (onHob) onHob();
  return hob;
}

void Foundation::AppendAllocation(const Guid &name, uint64_t base, uint64_t length, uint32_t type) {
  uint8_t body[abi::MemoryAllocationHobSize - abi::HobHeaderSize] = {};
  constexpr uint32_t at = abi::HobHeaderSize;
  std::copy(name.begin(), name.end(), body + abi::AllocationName - at);
  support::PutLe(body + abi::AllocationBase - at, base, 8);
  support::PutLe(body + abi::AllocationLength - at, length, 8);
  support::PutLe32(body + abi::AllocationType - at, type);
  AppendHob(abi::HobTypeMemoryAllocation, body);
}

uint32_t Foundation::CreateHob(uint32_t type, uint32_t length, GuestAddress hobOut) {
  if (hobOut == 0 || length < abi::HobHeaderSize) return efi::InvalidParameter;
  const uint32_t size = Align8(length);
  if (!HobFits(size)) return efi::OutOfResources;
  if (!Write32(hobOut, hobEnd_)) return efi::InvalidParameter;
  AppendHob(uint16_t(type), std::vector<uint8_t>(size - abi::HobHeaderSize, 0));
  return efi::Success;
}

// Follows each HOB's HobLength from the list's start to the end-of-list HOB;
// stops early at a header that would run past HOB memory.
std::vector<Foundation::HobEntry> Foundation::WalkHobs() const {
  std::vector<HobEntry> hobs;
  GuestAddress at = hobStart_;
  while (uint64_t(at) + abi::HobHeaderSize <= hobLimit_) {
    uint8_t header[abi::HobHeaderSize];
    if (!memory_.Read(at, header, sizeof header)) break;
    const uint16_t type = *support::ReadLe16(header, 0);
    const uint16_t length = *support::ReadLe16(header, 2);
    if (length < abi::HobHeaderSize || uint64_t(at) + length > hobLimit_) break;
    std::vector<uint8_t> hob(length);
    if (!memory_.Read(at, hob.data(), length)) break;
    hobs.push_back({type, std::move(hob)});
    if (type == abi::HobTypeEndOfList) break;
    at += length;
  }
  return hobs;
}

std::vector<std::vector<uint8_t>> Foundation::Hobs() const {
  std::vector<std::vector<uint8_t>> hobs;
  for (HobEntry &hob : WalkHobs()) hobs.push_back(std::move(hob.bytes));
  return hobs;
}

std::vector<std::vector<uint8_t>> Foundation::HobsOfType(uint16_t type) const {
  std::vector<std::vector<uint8_t>> hobs;
  for (HobEntry &hob : WalkHobs()) {
    if (hob.type == type) hobs.push_back(std::move(hob.bytes));
  }
  return hobs;
}

std::vector<std::vector<uint8_t>> Foundation::AddedHobs() const {
  std::vector<HobEntry> all = WalkHobs();
  std::vector<std::vector<uint8_t>> hobs;
  for (size_t index = 1; index < all.size(); ++index) {  // the PHIT heads the list
    if (all[index].type != abi::HobTypeEndOfList) hobs.push_back(std::move(all[index].bytes));
  }
  return hobs;
}

// AllocatePool(PeiServices, Size, Buffer): the pool is the body of a memory
// pool HOB, so it lasts as long as the HOB list.
uint32_t Foundation::AllocatePool(uint32_t size, GuestAddress bufferOut) {
  if (bufferOut == 0) return efi::InvalidParameter;
  if (size > abi::LargestHob - abi::HobHeaderSize || !HobFits(Align8(abi::HobHeaderSize + size))) {
    return efi::OutOfResources;
  }
  if (!Write32(bufferOut, hobEnd_ + abi::HobHeaderSize)) return efi::InvalidParameter;
  AppendHob(abi::HobTypeMemoryPool, std::vector<uint8_t>(size, 0));
  return efi::Success;
}

// AllocatePages(PeiServices, MemoryType, Pages, Memory): whole pages below
// EfiFreeMemoryTop, each allocation described by its memory allocation HOB.
uint32_t Foundation::AllocatePages(uint32_t type, uint32_t pages, GuestAddress memoryOut) {
  if (memoryOut == 0 || pages == 0 || !abi::AllocatableType(type)) return efi::InvalidParameter;
  const uint64_t bytes = uint64_t(pages) * abi::PageSize;
  const uint64_t top = freeTop_ & ~uint64_t(abi::PageSize - 1);
  const uint64_t lowest = uint64_t(hobEnd_) + abi::MemoryAllocationHobSize + abi::HobHeaderSize;
  if (bytes > top || top - bytes < lowest) return efi::OutOfResources;
  const GuestAddress base = GuestAddress(top - bytes);
  uint8_t address[8];
  support::PutLe(address, base, 8);
  if (!memory_.Write(memoryOut, address, sizeof address)) return efi::InvalidParameter;
  freeTop_ = base;
  AppendAllocation(Guid{}, base, bytes, type);
  return efi::Success;
}

// FreePages(PeiServices, Memory, Pages): an allocation AllocatePages handed
// out, whole; its HOB becomes EFI_HOB_TYPE_UNUSED.
uint32_t Foundation::FreePages(uint64_t memory, uint32_t pages) {
  if (memory % abi::PageSize != 0 || pages == 0) return efi::InvalidParameter;
  const uint64_t length = uint64_t(pages) * abi::PageSize;
  GuestAddress at = hobStart_;
  for (const HobEntry &entry : WalkHobs()) {
    const std::vector<uint8_t> &hob = entry.bytes;
    const bool allocation = entry.type == abi::HobTypeMemoryAllocation && hob.size() >= abi::MemoryAllocationHobSize;
    if (allocation && std::all_of(hob.begin() + abi::AllocationName, hob.begin() + abi::AllocationName + 16,
                                  [](uint8_t byte) { return byte == 0; }) &&
        support::ReadLe(hob, abi::AllocationBase, 8) == memory &&
        support::ReadLe(hob, abi::AllocationLength, 8) == length) {
      uint8_t unused[2];
      support::PutLe16(unused, abi::HobTypeUnused);
      memory_.Write(at, unused, sizeof unused);
      return efi::Success;
    }
    at += uint32_t(hob.size());
  }
  return efi::NotFound;
}

// InstallPeiMemory(PeiServices, MemoryBegin, MemoryLength): the HOB list
// moves to the bottom of the memory installed, the PHIT describes that
// memory, and the stack gets its memory allocation HOB. The rest waits for
// the installing PEIM to return (FinishMemoryInstallation).
uint32_t Foundation::InstallPeiMemory(uint64_t begin, uint64_t length) {
  if (memoryInstalled_) return efi::AlreadyStarted;
  const uint64_t machineEnd = uint64_t(platform_.memoryBase) + platform_.memorySize;
  if (memoryInstall_ == MemoryInstall::Refused) {
    return Fault(Service::InstallPeiMemory, "this platform expects no PEIM to install permanent memory");
  }
  if (platform_.memorySize == 0) return Fault(Service::InstallPeiMemory, "this platform has no permanent memory");
  if (length == 0 || begin < platform_.memoryBase || begin + length > machineEnd || begin + length < begin) {
    return Fault(Service::InstallPeiMemory, Range(begin, length) + " is not memory this platform has; it has " +
                                                Range(platform_.memoryBase, platform_.memorySize));
  }
  const GuestAddress start = Align8(uint32_t(begin));
  const uint32_t listBytes = hobEnd_ + abi::HobHeaderSize - hobStart_;
  const uint64_t needed = (start - begin) + listBytes + abi::MemoryAllocationHobSize;
  if (length < needed) {
    return Fault(Service::InstallPeiMemory, Range(begin, length) + " cannot hold the HOB list (" +
                                                std::to_string(listBytes) + " bytes)");
  }
  std::vector<uint8_t> list(listBytes);
  if (!memory_.Read(hobStart_, list.data(), listBytes) || !memory_.Write(start, list.data(), listBytes)) {
    return Fault(Service::InstallPeiMemory, "the HOB list cannot be moved to " + support::Hex32(start));
  }
  hobEnd_ = start + (hobEnd_ - hobStart_);
  hobStart_ = start;
  hobLimit_ = GuestAddress(begin + length);
  freeTop_ = hobLimit_;
  memoryInstalled_ = true;
  memoryPending_ = true;
  WriteHandoff();
  if (platform_.stackSize != 0) {
    AppendAllocation(support::MemoryAllocStackGuid, platform_.stackBase, platform_.stackSize, abi::EfiBootServicesData);
  }
  return efi::Success;
}

// CopyMem(Destination, Source, Length) and SetMem(Buffer, Size, Value)
// return nothing: memory they cannot reach ends the run, naming them.
uint32_t Foundation::CopyMem(GuestAddress destination, GuestAddress source, uint32_t length) {
  if (length == 0) return efi::Success;
  if (length > MaxMemoryOperation) return Fault(Service::CopyMem, "Length " + std::to_string(length) + " is longer than any memory of this platform");
  std::vector<uint8_t> bytes(length);
  if (!memory_.Read(source, bytes.data(), length)) {
    return Fault(Service::CopyMem, "Source " + Range(source, length) + " cannot be read");
  }
  if (!memory_.Write(destination, bytes.data(), length)) {
    return Fault(Service::CopyMem, "Destination " + Range(destination, length) + " cannot be written");
  }
  return efi::Success;
}

uint32_t Foundation::SetMem(GuestAddress buffer, uint32_t size, uint8_t value) {
  if (size == 0) return efi::Success;
  if (size > MaxMemoryOperation) return Fault(Service::SetMem, "Size " + std::to_string(size) + " is longer than any memory of this platform");
  if (!memory_.Fill(buffer, value, size)) return Fault(Service::SetMem, "Buffer " + Range(buffer, size) + " cannot be written");
  return efi::Success;
}

}  // namespace sim
