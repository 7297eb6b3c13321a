/*
 * Answers simulated device accesses from the rows of a DeviceSetup. Find yields the index of the
 * first row that matches an access; the read methods use that index both for the row's values and
 * for its counter in a parallel vector, and Next turns the two into an answer. Reset must run
 * first, since it copies the setup and sizes those counters. An access with no matching row comes
 * back empty or false, for the caller to settle.
 */
#include "SimPlatform/Devices.h"

#include <algorithm>

namespace sim {
namespace {

// The next of values, the last one repeating.
uint64_t Next(const std::vector<uint64_t> &values, size_t &reads) {
  if (values.empty()) return 0;
  // The counter moves on with every read while the index is held at the last value: values {5, 7}
  // answer 5, 7, 7 and so on. An empty list has answered 0 before this, as size() - 1 would wrap.
  return values[std::min(reads++, values.size() - 1)];
}

template <typename Row, typename Match>
std::optional<size_t> Find(const std::vector<Row> &rows, Match match) {
  for (size_t index = 0; index < rows.size(); ++index) {
    if (match(rows[index])) return index;
  }
  return std::nullopt;
}

}  // namespace

void Devices::Reset(const DeviceSetup &setup) {
  setup_ = setup;
  // Counter vectors must stay as long as their setup rows, because the reads index both with one
  // number.
  portReads_.assign(setup_.ioPorts.size(), 0);
  mmioReads_.assign(setup_.mmio.size(), 0);
  msrReads_.assign(setup_.msrs.size(), 0);
  pciReads_.assign(setup_.pci.size(), 0);
}

std::optional<size_t> Devices::FindPort(uint64_t port, unsigned width) const {
  return Find(setup_.ioPorts, [&](const IoPort &row) { return row.port == port && row.width == width; });
}

std::optional<uint64_t> Devices::ReadPort(uint64_t port, unsigned width) {
  const std::optional<size_t> index = FindPort(port, width);
  if (!index) return std::nullopt;
  return Next(setup_.ioPorts[*index].values, portReads_[*index]);
}

bool Devices::WritePort(uint64_t port, unsigned width) { return FindPort(port, width).has_value(); }

const MmioRange *Devices::MmioAt(uint64_t address) const {
  const std::optional<size_t> index =
      Find(setup_.mmio, [&](const MmioRange &row) { return address >= row.base && address - row.base < row.size; });
  return index ? &setup_.mmio[*index] : nullptr;
}

// The access lies wholly inside the range, at the range's width if it has one.
std::optional<size_t> Devices::FindMmio(uint64_t address, unsigned width) const {
  return Find(setup_.mmio, [&](const MmioRange &row) {
    // Testing the base first keeps the subtraction from wrapping. With base 0x1000 and size 0x10,
    // four bytes at 0x100C fit (12 + 4 = 16), but at 0x100D they do not.
    return address >= row.base && address - row.base + width <= row.size && (row.width == 0 || row.width == width);
  });
}

std::optional<uint64_t> Devices::ReadMmio(uint64_t address, unsigned width) {
  const std::optional<size_t> index = FindMmio(address, width);
  if (!index) return std::nullopt;
  return Next(setup_.mmio[*index].values, mmioReads_[*index]) & AllOnes(width);
}

bool Devices::WriteMmio(uint64_t address, unsigned width) const { return FindMmio(address, width).has_value(); }

std::optional<size_t> Devices::FindMsr(uint32_t index) const {
  return Find(setup_.msrs, [&](const Msr &row) { return row.index == index; });
}

std::optional<uint64_t> Devices::ReadMsr(uint32_t index) {
  const std::optional<size_t> found = FindMsr(index);
  if (!found) return std::nullopt;
  return Next(setup_.msrs[*found].values, msrReads_[*found]);
}

bool Devices::WriteMsr(uint32_t index, uint64_t value) {
  const std::optional<size_t> found = FindMsr(index);
  if (!found || !setup_.msrs[*found].writable) return false;
  setup_.msrs[*found].values = {value};
  // The written value becomes the whole sequence, so the counter restarts with it.
  msrReads_[*found] = 0;
  return true;
}

// A leaf given for one subleaf wins over the same leaf given for any.
std::optional<std::array<uint32_t, 4>> Devices::Cpuid(uint32_t leaf, uint32_t subleaf) const {
  std::optional<size_t> found =
      Find(setup_.cpuid, [&](const CpuidLeaf &row) { return row.leaf == leaf && row.subleaf == subleaf; });
  // Only a row without a subleaf is taken here; a leaf listed solely for other subleaves stays
  // undescribed.
  if (!found) found = Find(setup_.cpuid, [&](const CpuidLeaf &row) { return row.leaf == leaf && !row.subleaf; });
  if (!found) return std::nullopt;
  return setup_.cpuid[*found].registers;
}

std::optional<size_t> Devices::FindPci(const PciAddress &address, unsigned width) const {
  return Find(setup_.pci, [&](const PciRegister &row) {
    return row.segment == address.segment && row.bus == address.bus && row.device == address.device &&
           row.function == address.function && row.offset == address.offset && row.width == width;
  });
}

std::optional<uint64_t> Devices::ReadPci(const PciAddress &address, unsigned width) {
  const std::optional<size_t> index = FindPci(address, width);
  if (!index) return std::nullopt;
  return Next(setup_.pci[*index].values, pciReads_[*index]);
}

bool Devices::WritePci(const PciAddress &address, unsigned width) const { return FindPci(address, width).has_value(); }

}  // namespace sim
