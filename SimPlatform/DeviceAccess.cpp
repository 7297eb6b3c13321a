// The Foundation's side of the device model: the members of
// EFI_PEI_CPU_IO_PPI and EFI_PEI_PCI_CFG2_PPI (PI volume 1), and the
// accesses the emulator's instruction hooks make, with what happens to an
// access the platform does not describe.
#include <cstdio>

#include "SimPlatform/Foundation.h"
#include "Support/EfiStatus.h"
#include "Support/LittleEndian.h"

namespace sim {
namespace {

// A CPU I/O member of one access: I/O space or memory, read or write, its width.
struct MemberShape {
  // The key CpuIoAccess searches the table by.
  Service service;
  // True sends the access to the ports, false to MMIO or guest memory.
  bool io;
  bool read;
  uint8_t width;
};
// A member missing from this table is not an error at build time: CpuIoAccess finds no row for it
// and ends in a fault.
constexpr MemberShape Members[] = {
    {Service::IoRead8, true, true, 1},     {Service::IoRead16, true, true, 2},
    {Service::IoRead32, true, true, 4},    {Service::IoRead64, true, true, 8},
    {Service::IoWrite8, true, false, 1},   {Service::IoWrite16, true, false, 2},
    {Service::IoWrite32, true, false, 4},  {Service::IoWrite64, true, false, 8},
    {Service::MemRead8, false, true, 1},   {Service::MemRead16, false, true, 2},
    {Service::MemRead32, false, true, 4},  {Service::MemRead64, false, true, 8},
    {Service::MemWrite8, false, false, 1}, {Service::MemWrite16, false, false, 2},
    {Service::MemWrite32, false, false, 4}, {Service::MemWrite64, false, false, 8},
};

// The most accesses one Io.Read, Io.Write, Mem.Read or Mem.Write call makes.
constexpr uint32_t MaxTransferCount = 0x10000;

std::string Width(unsigned width) { return std::to_string(width) + (width == 1 ? " byte wide" : " bytes wide"); }

// The digits are a minimum, padded with zeros: 0x80 with 4 digits gives 0x0080, and a larger value
// is written in full.
std::string Hex(uint64_t value, int digits = 1) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
  return text;
}

constexpr std::string_view NotDescribed = ", is not described by the platform";

// The port is 64 bits wide because the CPU I/O members take a UINT64 address, and the message
// shows it untruncated.
std::string PortText(uint64_t port, unsigned width) {
  return "port " + Hex(port, 4) + ", " + Width(width) + std::string(NotDescribed);
}
std::string MemoryText(uint64_t address, unsigned width) {
  return "MMIO at " + Hex(address, 8) + ", " + Width(width) + std::string(NotDescribed);
}

std::string PciText(const PciAddress &address, unsigned width) {
  char text[64];
  std::snprintf(text, sizeof text, "PCI %04x:%02x:%02x.%x register 0x%03x", unsigned(address.segment),
                unsigned(address.bus), unsigned(address.device), unsigned(address.function), unsigned(address.offset));
  return text + (", " + Width(width)) + std::string(NotDescribed);
}


}  // namespace

// Decides what an access gets that the device model did not answer. Under AllOnes the run goes on,
// and the caller gets all ones of the width, which for a write only means "carry on". Otherwise
// the run is stopped and the result is empty. Callers must test whether there is a value, not what
// it is.
std::optional<uint64_t> Foundation::UndescribedAccess(Service service, std::string_view who, const std::string &what,
                                                      unsigned width, std::optional<uint64_t> written) {
  // A run that has already stopped keeps its first cause, and nothing more is reported.
  if (stop_) return std::nullopt;
  const std::string line = std::string(who) + ": " + what;
  if (devices_.Setup().undescribed == Undescribed::AllOnes) {
    if (onUndescribed) {
      onUndescribed(line + ": " + (written ? "took the write of " + Hex(*written) : "read " + Hex(AllOnes(width))));
    }
    return AllOnes(width);
  }
  // Service::Count stands for no service: the access came from an instruction, so the stop is
  // recorded as a device fault whose text names the instruction.
  if (service != Service::Count) {
    Fault(service, what);
  } else {
    StopRun(RunStop{StopCause::DeviceFault, Limit::Count, Service::Count, line});
  }
  return std::nullopt;
}

uint64_t Foundation::PortIn(uint16_t port, unsigned width) {
  if (const auto value = devices_.ReadPort(port, width)) return *value;
  // The hook needs some number even when the run has just been stopped, and 0 serves for that.
  // Under AllOnes a 2-byte read gives 0xffff instead.
  return UndescribedAccess(Service::Count, "IN", PortText(port, width), width, std::nullopt).value_or(0);
}

void Foundation::PortOut(uint16_t port, unsigned width, uint32_t value) {
  // The model is asked only about port and width. The value is passed on for the report of an
  // undescribed write.
  if (!devices_.WritePort(port, width)) UndescribedAccess(Service::Count, "OUT", PortText(port, width), width, value);
}

uint64_t Foundation::MmioRead(uint64_t address, unsigned width) {
  if (const auto value = devices_.ReadMmio(address, width)) return *value;
  return UndescribedAccess(Service::Count, "load", MemoryText(address, width), width, std::nullopt).value_or(0);
}

void Foundation::MmioWrite(uint64_t address, unsigned width, uint64_t value) {
  if (!devices_.WriteMmio(address, width)) UndescribedAccess(Service::Count, "store", MemoryText(address, width), width, value);
}

uint64_t Foundation::ReadMsr(uint32_t index) {
  if (const auto value = devices_.ReadMsr(index)) return *value;
  return UndescribedAccess(Service::Count, "RDMSR", "MSR " + Hex(index, 8) + " is not described by the platform", 8, std::nullopt)
      .value_or(0);
}

void Foundation::WriteMsr(uint32_t index, uint64_t value) {
  if (devices_.WriteMsr(index, value)) return;
  // The model refuses a write both to an MSR it does not know and to a read-only one. The two
  // differ in the message alone, so under AllOnes a write to a read-only MSR is reported and the
  // run goes on.
  const bool described = devices_.DescribesMsr(index);
  UndescribedAccess(Service::Count, "WRMSR",
                    "MSR " + Hex(index, 8) + (described ? " is read-only on this platform" : " is not described by the platform"), 8,
                    value);
}

std::array<uint32_t, 4> Foundation::Cpuid(uint32_t leaf, uint32_t subleaf) {
  if (const auto registers = devices_.Cpuid(leaf, subleaf)) return *registers;
  // One 4-byte answer fills all four registers: 0xffffffff under AllOnes, 0 when the run is
  // stopped.
  const uint32_t ones = UndescribedAccess(Service::Count, "CPUID", "leaf " + Hex(leaf, 8) + ", subleaf " + Hex(subleaf, 8) + std::string(NotDescribed),
                                          4, std::nullopt)
                            .value_or(0);
  return {ones, ones, ones, ones};
}

// One read on behalf of a PPI member. An empty result means that the run is stopped, and the
// callers turn it into efi::Aborted.
std::optional<uint64_t> Foundation::MemberRead(Service service, bool io, uint64_t address, unsigned width) {
  const std::string_view who = ServicePiName(service);
  if (io) {
    if (const auto value = devices_.ReadPort(address, width)) return value;
    return UndescribedAccess(service, who, PortText(address, width), width, std::nullopt);
  }
  // An address that belongs to an MMIO range stays with the device model even if the model refuses
  // the access, and does not fall back to guest memory.
  if (devices_.MmioAt(address) != nullptr) {
    if (const auto value = devices_.ReadMmio(address, width)) return value;
    return UndescribedAccess(service, who, MemoryText(address, width), width, std::nullopt);
  }
  // Guest memory is the last resort, and a failure here is a fault whatever the policy for
  // undescribed devices says.
  uint8_t bytes[8] = {};
  if (address + width > (uint64_t(1) << 32) || !memory_.Read(GuestAddress(address), bytes, width)) {
    Fault(service, "address " + Hex(address, 8) + " is neither memory nor MMIO the platform describes");
    return std::nullopt;
  }
  return support::ReadLe(bytes, 0, width);
}

// The counterpart of MemberRead, with the same choice between port, MMIO and memory. True means
// that the caller may go on, which includes an undescribed write let through under AllOnes.
bool Foundation::MemberWrite(Service service, bool io, uint64_t address, unsigned width, uint64_t value) {
  const std::string_view who = ServicePiName(service);
  if (io) return devices_.WritePort(address, width) || UndescribedAccess(service, who, PortText(address, width), width, value);
  if (devices_.MmioAt(address) != nullptr) {
    return devices_.WriteMmio(address, width) || UndescribedAccess(service, who, MemoryText(address, width), width, value);
  }
  uint8_t bytes[8];
  support::PutLe(bytes, value, width);
  if (address + width > (uint64_t(1) << 32) || !memory_.Write(GuestAddress(address), bytes, width)) {
    Fault(service, "address " + Hex(address, 8) + " is neither writable memory nor MMIO the platform describes");
    return false;
  }
  return true;
}

// IoRead8(PeiServices, This, Address) ... MemWrite64(PeiServices, This,
// Address, Data): the Address a UINT64, a 64-bit Data two words; a 64-bit
// read returns in EDX:EAX.
uint32_t Foundation::CpuIoAccess(Service service, std::span<const uint32_t> a) {
  for (const MemberShape &member : Members) {
    if (member.service != service) continue;
    const uint64_t address = Wide(a, 2);
    if (member.read) {
      const std::optional<uint64_t> value = MemberRead(service, member.io, address, member.width);
      if (!value) return efi::Aborted;
      // The high half goes to EDX and the low half is the return value: 0x1122334455667788 is
      // split into 0x11223344 and 0x55667788. For narrower reads the high half is 0.
      resultHigh_ = uint32_t(*value >> 32);
      return uint32_t(*value);
    }
    // A narrow argument still fills a whole 32-bit stack word, so the bits above its width are
    // masked off: 0x12345680 written as one byte is 0x80. The 8-byte members take words 4 and 5.
    const uint64_t data = member.width == 8 ? Wide(a, 4) : a[4] & AllOnes(member.width);
    MemberWrite(service, member.io, address, member.width, data);
    return 0;  // the members return nothing
  }
  return Fault(service, "no device model answers it on this platform");
}

// Mem.Read, Mem.Write, Io.Read, Io.Write(PeiServices, This, Width, Address,
// Count, Buffer): Count accesses of the width; a FIFO width keeps the
// address and a FILL width the buffer where they are, as PI gives.
uint32_t Foundation::CpuIoTransfer(Service service, std::span<const uint32_t> a) {
  const uint32_t width = a[2];
  const uint64_t address = Wide(a, 3);
  const uint32_t count = a[5];
  const GuestAddress buffer = a[6];
  // Refused before anything is accessed. A count of 0 gets past these checks, makes no access and
  // returns success.
  if (width >= abi::CpuIoWidthMaximum || buffer == 0) return efi::InvalidParameter;
  // Bounds the loop below, as the count comes from the guest. Exactly 0x10000 accesses are still
  // allowed.
  if (count > MaxTransferCount) {
    return Fault(service, "Count " + std::to_string(count) + " is more than the " + std::to_string(MaxTransferCount) +
                              " accesses one call may make");
  }
  // The widths come in groups of four, plain, FIFO and FILL, each running from 1 to 8 bytes. The
  // low two bits therefore give the size in any group: width 6, a FIFO width, has 6 & 3 = 2 and so
  // 4 bytes.
  const unsigned size = 1u << (width & 3);
  const bool fifo = width >= abi::CpuIoWidthFifoUint8 && width < abi::CpuIoWidthFillUint8;
  const bool fill = width >= abi::CpuIoWidthFillUint8;
  const bool io = service == Service::CpuIoIoRead || service == Service::CpuIoIoWrite;
  const bool read = service == Service::CpuIoIoRead || service == Service::CpuIoMemRead;
  for (uint32_t index = 0; index < count; ++index) {
    // With 4-byte accesses, index 3 is 12 bytes on. A FIFO width moves only the buffer by that
    // much, a FILL width only the address. A FILL read thus leaves just the last value in the
    // buffer.
    const uint64_t at = address + (fifo ? 0 : uint64_t(index) * size);
    const GuestAddress in = buffer + (fill ? 0 : index * size);
    uint8_t bytes[8] = {};
    if (read) {
      const std::optional<uint64_t> value = MemberRead(service, io, at, size);
      // Elements moved before a failure stay moved: nothing is rolled back.
      if (!value) return efi::Aborted;
      support::PutLe(bytes, *value, size);
      if (!memory_.Write(in, bytes, size)) return Fault(service, "Buffer at " + Hex(in, 8) + " cannot be written");
    } else {
      if (!memory_.Read(in, bytes, size)) return Fault(service, "Buffer at " + Hex(in, 8) + " cannot be read");
      if (!MemberWrite(service, io, at, size, *support::ReadLe(bytes, 0, size))) return efi::Aborted;
    }
    // Checked after each access, so that a stopped run makes no further ones.
    if (stop_) return efi::Aborted;
  }
  return efi::Success;
}

// Read, Write(PeiServices, This, Width, Address, Buffer) and
// Modify(PeiServices, This, Width, Address, SetBits, ClearBits): the
// segment is the PPI's own; Modify writes (value & ~ClearBits) | SetBits.
uint32_t Foundation::PciCfgAccess(Service service, std::span<const uint32_t> a) {
  const uint32_t width = a[2];
  // Word 6 is looked at for Modify alone, because Read and Write pass only six words, 0 to 5.
  if (width >= abi::PciCfgWidthMaximum || a[5] == 0 || (service == Service::PciCfgModify && a[6] == 0)) {
    return efi::InvalidParameter;
  }
  const unsigned size = 1u << width;
  // The segment is read from the PPI structure that This points to, at each call, and not from an
  // argument.
  uint8_t segment[2] = {};
  if (!memory_.Read(a[1] + abi::slot::PciCfgSegment, segment, 2)) return efi::InvalidParameter;
  const PciAddress address = DecodePciAddress(uint16_t(segment[0] | segment[1] << 8), Wide(a, 3));
  const std::string_view who = ServicePiName(service);
  // Reads one operand of the access size from guest memory, empty if it cannot be read.
  auto bytesAt = [&](GuestAddress at) -> std::optional<uint64_t> {
    uint8_t bytes[8] = {};
    if (!memory_.Read(at, bytes, size)) return std::nullopt;
    return support::ReadLe(bytes, 0, size);
  };
  std::optional<uint64_t> value;
  // Read and Modify both need the register's present value, and a plain Write skips this step.
  // Under AllOnes an undescribed register reads as all ones, and Modify carries on from that
  // value.
  if (service != Service::PciCfgWrite) {
    value = devices_.ReadPci(address, size);
    if (!value) value = UndescribedAccess(service, who, PciText(address, size), size, std::nullopt);
    if (!value) return efi::Aborted;
  }
  if (service == Service::PciCfgRead) {
    uint8_t bytes[8];
    support::PutLe(bytes, *value, size);
    return memory_.Write(a[5], bytes, size) ? efi::Success : Fault(service, "Buffer at " + Hex(a[5], 8) + " cannot be written");
  }
  const std::optional<uint64_t> given = bytesAt(a[5]);
  // Word 5 is the data of a Write but the set bits of a Modify. A Write has no clear mask, and the
  // 0 given here only keeps the test below from taking it for an unreadable buffer.
  const std::optional<uint64_t> clear = service == Service::PciCfgModify ? bytesAt(a[6]) : uint64_t(0);
  if (!given || !clear) return Fault(service, "its buffers cannot be read");
  // Clearing comes first, so a bit in both masks ends up set. A value of 0x0f with clear bits 0x03
  // and set bits 0x10 becomes 0x0c and then 0x1c.
  const uint64_t written = service == Service::PciCfgModify ? (*value & ~*clear) | *given : *given;
  if (!devices_.WritePci(address, size) && !UndescribedAccess(service, who, PciText(address, size), size, written)) {
    return efi::Aborted;
  }
  return efi::Success;
}

}  // namespace sim
