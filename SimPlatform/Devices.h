// The platform's device model: the I/O ports, MMIO ranges, MSRs, CPUID
// leaves and PCI configuration registers a platform describes, each
// answering its reads from a short sequence of values (the last one
// repeating) and taking its writes. The CPU I/O and PCI configuration PPIs
// reach it through the Foundation, and the emulator's IN, OUT, RDMSR,
// WRMSR and CPUID instructions and MMIO loads and stores through the same
// model. It only answers: what happens to an access it does not describe
// (a fault, or all-ones) is the Foundation's to decide.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace sim {

// An I/O port at one access width: 1, 2 or 4 bytes, as IN and OUT reach
// it, or 8, which only the CPU I/O PPI's 64-bit members reach.
struct IoPort {
  uint16_t port = 0;
  uint8_t width = 1;
  std::vector<uint64_t> values;
};

// An MMIO range: every read of it answers the next of values, cut to the
// access's width; width 0 takes accesses of any width, another only that one.
struct MmioRange {
  uint64_t base = 0;
  uint32_t size = 0;
  uint8_t width = 0;
  std::vector<uint64_t> values;
};

// A model-specific register: RDMSR answers values in turn; WRMSR is taken
// when it is writable, and the value written is what later reads answer.
struct Msr {
  uint32_t index = 0;
  std::vector<uint64_t> values;
  bool writable = false;
};

// A CPUID leaf: EAX, EBX, ECX and EDX for the leaf in EAX and, when
// subleaf is given, only for that subleaf in ECX.
struct CpuidLeaf {
  uint32_t leaf = 0;
  std::optional<uint32_t> subleaf;
  std::array<uint32_t, 4> registers{};
};

// A PCI configuration register at one access width (1, 2, 4 or 8 bytes).
struct PciRegister {
  uint16_t segment = 0;
  uint8_t bus = 0;
  uint8_t device = 0;   // 0-31
  uint8_t function = 0; // 0-7
  uint16_t offset = 0;  // 0-4095: the register, or PI's ExtendedRegister
  uint8_t width = 1;
  std::vector<uint64_t> values;
};

// What the platform answers for an access it does not describe.
enum class Undescribed : uint8_t {
  Fault,    // the run ends with a fault that names the access
  AllOnes,  // a read answers all-ones, a write is taken; the trace notes each
};

struct DeviceSetup {
  std::vector<IoPort> ioPorts;
  std::vector<MmioRange> mmio;
  std::vector<Msr> msrs;
  std::vector<CpuidLeaf> cpuid;
  std::vector<PciRegister> pci;
  Undescribed undescribed = Undescribed::Fault;
};

// A PCI configuration address as PI encodes it for EFI_PEI_PCI_CFG2_PPI:
// Register in bits 0-7, Function 8-15, Device 16-23, Bus 24-31, and an
// ExtendedRegister in bits 32-63 that, when not 0, replaces Register.
struct PciAddress {
  uint16_t segment = 0;
  uint8_t bus = 0, device = 0, function = 0;
  uint32_t offset = 0;
};
constexpr PciAddress DecodePciAddress(uint16_t segment, uint64_t address) {
  const uint32_t extended = uint32_t(address >> 32);
  return PciAddress{segment, uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8),
                    extended != 0 ? extended : uint32_t(address & 0xFF)};
}

class Devices {
 public:
  void Reset(const DeviceSetup &setup);
  const DeviceSetup &Setup() const { return setup_; }

  // Each answers a read it describes, or empty; a write it describes is
  // taken (true).
  std::optional<uint64_t> ReadPort(uint64_t port, unsigned width);
  bool WritePort(uint64_t port, unsigned width);
  // The range that holds address, whatever the access's width.
  const MmioRange *MmioAt(uint64_t address) const;
  std::optional<uint64_t> ReadMmio(uint64_t address, unsigned width);
  bool WriteMmio(uint64_t address, unsigned width) const;
  std::optional<uint64_t> ReadMsr(uint32_t index);
  bool WriteMsr(uint32_t index, uint64_t value);
  bool DescribesMsr(uint32_t index) const { return FindMsr(index).has_value(); }
  std::optional<std::array<uint32_t, 4>> Cpuid(uint32_t leaf, uint32_t subleaf) const;
  std::optional<uint64_t> ReadPci(const PciAddress &address, unsigned width);
  bool WritePci(const PciAddress &address, unsigned width) const;

 private:
  // The index in setup_ of what describes the access.
  std::optional<size_t> FindPort(uint64_t port, unsigned width) const;
  std::optional<size_t> FindMmio(uint64_t address, unsigned width) const;
  std::optional<size_t> FindMsr(uint32_t index) const;
  std::optional<size_t> FindPci(const PciAddress &address, unsigned width) const;

  DeviceSetup setup_;
  // Reads so far of each described register, by its index in setup_.
  std::vector<size_t> portReads_, mmioReads_, msrReads_, pciReads_;
};

// All bits of an access width set: what an undescribed read answers.
constexpr uint64_t AllOnes(unsigned width) { return width >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * width)) - 1; }

}  // namespace sim
