// The device model behind EFI_PEI_CPU_IO_PPI and EFI_PEI_PCI_CFG2_PPI (PI
// volume 1) and the accesses the emulator's instructions make: described
// registers answer their values in turn, an undescribed access is a fault
// that names it, or all-ones noted when the platform says so. Widths,
// address encodings and Modify's arithmetic are PI's.
#include <gtest/gtest.h>

#include "Tests/SimPlatform/FoundationFixture.h"
#include "Support/LittleEndian.h"

namespace devicestest {

using namespace foundationtest;

constexpr GuestAddress CpuIoPpi = RamBase + Foundation::CpuIoPpiOffset;
constexpr GuestAddress PciCfgPpi = RamBase + Foundation::PciCfgPpiOffset;
// Lies in the fixture's Local region, so At can read back what a transfer stored there.
constexpr GuestAddress Buffer = Local + 0x100;
// A 32-bit EFI_STATUS marks an error with its top bit: this is error 2, and Aborted is error 21
// (0x15).
constexpr uint32_t InvalidParameter = 0x80000002;
constexpr uint32_t Aborted = 0x80000015;

// EFI_PEI_CPU_IO_PPI_WIDTH and EFI_PEI_PCI_CFG_PPI_WIDTH values.
constexpr uint32_t Uint8 = 0, Uint32 = 2, FifoUint8 = 4, FillUint8 = 8;

// PI's EFI_PEI_PCI_CFG_ADDRESS: Register, Function, Device, Bus from bit 0 up.
constexpr uint64_t PciAddress(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg) {
  // Bus 0, device 31, function 0, register 0x40 gives 0x001F0040. The high 32 bits stay zero; a
  // test that needs an extended register ORs it in.
  return uint64_t(bus) << 24 | device << 16 | function << 8 | reg;
}

// The device set the tests share. Many expected values and fault texts below depend on these exact
// widths, ranges and value lists.
sim::DeviceSetup Described() {
  sim::DeviceSetup devices;
  // Port, width in bytes, then the answers in turn. The width must match exactly: a 2-byte read of
  // port 0x80 counts as undescribed.
  devices.ioPorts = {{0x80, 1, {0x11, 0x22, 0x33}}, {0xCF8, 4, {0x80000000}}, {0x90, 8, {0x1122334455667788}}};
  // Base, size, width, answers. Width 4 accepts only 4-byte accesses, while width 0 accepts any
  // and cuts the value to fit.
  devices.mmio = {{0xFED00000, 0x400, 4, {0xCAFEF00D, 0x0BADBEEF}}, {0xFEE00000, 0x1000, 0, {0x8877665544332211}}};
  // The last member says whether writes are taken: 0x1B can be written, 0x10 is read-only.
  devices.msrs = {{0x1B, {0xFEE00900}, true}, {0x10, {1, 2}, false}};
  // An empty subleaf matches whichever one is asked for, so leaf 0 answers subleaf 5 too; leaf 7
  // answers only subleaf 1.
  devices.cpuid = {{0, std::nullopt, {0xD, 0x756E6547, 0x6C65746E, 0x49656E69}}, {7, 1, {1, 2, 3, 4}}};
  // Segment, bus, device, function, register, width, answers.
  devices.pci = {{0, 0, 31, 0, 0x40, 4, {0x12345678}}, {0, 2, 3, 4, 0x100, 2, {0xABCD}}};
  return devices;
}

class DevicesTest : public FoundationTest {
 public:
  // Starts from a fresh description, which rewinds the value lists and clears an earlier stop.
  // Tests call it again wherever a previous step used up values or ended the run.
  void Boot(sim::Undescribed undescribed = sim::Undescribed::Fault) {
    sim::PlatformSetup setup;
    setup.devices = Described();
    setup.devices.undescribed = undescribed;
    Reset(setup);
    notes_.clear();
    foundation_.onUndescribed = [this](const std::string &note) { notes_.push_back(note); };
  }
  // Lays out the arguments as 32-bit stack words: services pointer, PPI, address low and high,
  // then data. Only the low half of a 64-bit result is returned; the high half is in ResultHigh.
  uint32_t Member(Service service, uint64_t address, std::vector<uint32_t> data = {}) {
    std::vector<uint32_t> words{foundation_.PeiServices(), CpuIoPpi, uint32_t(address), uint32_t(address >> 32)};
    words.insert(words.end(), data.begin(), data.end());
    return Call(service, words);
  }
  // Gives a fixed text while nothing has stopped, so it can be printed or compared without
  // checking first.
  std::string StopDetail() const { return foundation_.Stopped() ? foundation_.Stopped()->detail : "(running)"; }
  // A failed read is reported but does not end the test; the value is then 0, from the zeroed
  // buffer.
  uint64_t At(GuestAddress address, unsigned width) {
    Bytes bytes(width);
    EXPECT_TRUE(memory_.Read(address, bytes.data(), width));
    return *support::ReadLe(bytes, 0, width);
  }
  std::vector<std::string> notes_;
};

// Each read of a described register answers the next value, the last one
// repeating; a 64-bit member returns in EDX:EAX; memory outside every MMIO
// range is memory.
TEST_F(DevicesTest, CpuIoMembersAnswerFromTheDescription) {
  Boot();
  std::vector<uint32_t> reads;
  for (int read = 0; read < 4; ++read) reads.push_back(Member(Service::IoRead8, 0x80));
  EXPECT_EQ(reads, (std::vector<uint32_t>{0x11, 0x22, 0x33, 0x33}));
  EXPECT_EQ(Member(Service::IoRead32, 0xCF8), 0x80000000u);
  EXPECT_EQ(Member(Service::IoRead64, 0x90), 0x55667788u);
  EXPECT_EQ(foundation_.ResultHigh(), 0x11223344u);
  EXPECT_EQ(Member(Service::MemRead32, 0xFED00010), 0xCAFEF00Du);
  // The list belongs to the range, not to an address: the read at offset 0x10 took the first
  // value, so this one, in the range's last four bytes, gets the second.
  EXPECT_EQ(Member(Service::MemRead32, 0xFED003FC), 0x0BADBEEFu);
  // The offset does not shift the value: address +2 still gives the low 16 bits, 0x2211, not
  // 0x4433.
  EXPECT_EQ(Member(Service::MemRead16, 0xFEE00002), 0x2211u);  // any width: cut to the access's
  // A narrower member leaves the high half zero instead of a value from an earlier 64-bit read.
  EXPECT_EQ(foundation_.ResultHigh(), 0u);
  Member(Service::MemWrite64, Local, {0x44332211, 0x88776655});
  EXPECT_EQ(At(Local, 8), 0x8877665544332211u);
  EXPECT_EQ(Member(Service::MemRead64, Local), 0x44332211u);
  EXPECT_EQ(foundation_.ResultHigh(), 0x88776655u);
  // These two writes check only that described devices accept them without a stop.
  Member(Service::IoWrite32, 0xCF8, {0x8000F840});
  Member(Service::MemWrite32, 0xFED00000, {1});
  EXPECT_FALSE(foundation_.Stopped()) << StopDetail();
}

TEST_F(DevicesTest, UndescribedMemberAccessEndsTheRunNamingIt) {
  const struct {
    Service service;
    uint64_t address;
    const char *detail;
  } cases[] = {
      {Service::IoRead16, 0x80, "CpuIo.IoRead16: port 0x0080, 2 bytes wide, is not described by the platform"},
      {Service::IoRead8, 0x1000080, "CpuIo.IoRead8: port 0x1000080, 1 byte wide, is not described by the platform"},
      {Service::IoWrite8, 0x81, "CpuIo.IoWrite8: port 0x0081, 1 byte wide, is not described by the platform"},
      {Service::MemRead8, 0xFED00000, "CpuIo.MemRead8: MMIO at 0xfed00000, 1 byte wide, is not described by the platform"},
      // The last 4 bytes of the range, and one past them.
      {Service::MemRead32, 0xFED003FD, "CpuIo.MemRead32: MMIO at 0xfed003fd, 4 bytes wide, is not described by the platform"},
      {Service::MemRead32, 0xD0000000, "CpuIo.MemRead32: address 0xd0000000 is neither memory nor MMIO the platform describes"},
  };
  for (const auto &c : cases) {
    // Each case ends the run, so each needs its own boot. The word 0 is the data for the write
    // case. The read at 0xfed003fd would end at 0xfed00401, one byte beyond the range.
    Boot();
    Member(c.service, c.address, {0});
    ASSERT_TRUE(foundation_.Stopped()) << c.detail;
    // Accesses made through a PPI member stop as a service fault; those made by instructions stop
    // as a device fault, tested further down.
    EXPECT_EQ(foundation_.Stopped()->kind(), "service fault");
    EXPECT_EQ(foundation_.Stopped()->detail, c.detail);
  }
}

// Io.Read(Width, Address, Count, Buffer): a plain width steps both the port
// and the buffer, FIFO only the buffer, FILL only the port.
TEST_F(DevicesTest, CpuIoTransfersStepAsTheirWidthSays) {
  // The address goes in as two words with a zero high half, so only addresses below 4 GiB can be
  // given here.
  auto transfer = [&](Service service, uint32_t width, uint64_t address, uint32_t count) {
    return Call(service, {foundation_.PeiServices(), CpuIoPpi, width, uint32_t(address), 0, count, Buffer});
  };
  Boot();
  memory_.Put(Buffer, Bytes(4, 0));
  EXPECT_EQ(transfer(Service::CpuIoIoRead, FifoUint8, 0x80, 4), 0u);
  // Four reads of the one port give 11, 22, 33, 33, stored in successive bytes, which read back
  // little-endian as 0x33332211.
  EXPECT_EQ(At(Buffer, 4), 0x33332211u);
  Boot();
  EXPECT_EQ(transfer(Service::CpuIoMemRead, Uint32, 0xFED00000, 2), 0u);
  // The plain width moved to 0xFED00004 for the second item, still inside the same range, so it
  // took the second value.
  EXPECT_EQ(At(Buffer, 4), 0xCAFEF00Du);
  EXPECT_EQ(At(Buffer + 4, 4), 0x0BADBEEFu);
  EXPECT_EQ(transfer(Service::CpuIoIoWrite, FifoUint8, 0x80, 3), 0u);
  // A width outside the enumeration is refused by status alone; the run goes on, as the next check
  // shows.
  EXPECT_EQ(transfer(Service::CpuIoIoRead, 12, 0x80, 1), InvalidParameter);  // EfiPeiCpuIoWidthMaximum
  EXPECT_FALSE(foundation_.Stopped()) << StopDetail();
  // The first item succeeds at 0x80; the plain width then steps to 0x81, which stops the run.
  EXPECT_EQ(transfer(Service::CpuIoIoRead, Uint8, 0x80, 2), Aborted);  // 0x81 undescribed
  EXPECT_EQ(StopDetail(), "CpuIo.Io.Read: port 0x0081, 1 byte wide, is not described by the platform");
  Boot();
  EXPECT_EQ(transfer(Service::CpuIoMemRead, FillUint8, 0xFEE00000, 3), 0u);
  // The three reads overwrite the same buffer byte, and the range's single value cut to one byte
  // is 0x11.
  EXPECT_EQ(At(Buffer, 1), 0x11u);
  EXPECT_FALSE(foundation_.Stopped()) << StopDetail();
}

// Read, Write and Modify with PI's address encoding: an ExtendedRegister in
// the high 32 bits replaces Register; Modify writes (value & ~Clear) | Set.
TEST_F(DevicesTest, PciConfigurationAnswersByBusDeviceFunctionAndRegister) {
  auto pci = [&](Service service, uint32_t width, uint64_t address, GuestAddress buffer, GuestAddress clear = 0) {
    std::vector<uint32_t> words{foundation_.PeiServices(), PciCfgPpi, width, uint32_t(address), uint32_t(address >> 32),
                                buffer};
    // Modify takes two pointers, the bits to set and then the bits to clear, where Read and Write
    // take one buffer.
    if (service == Service::PciCfgModify) words.push_back(clear);
    return Call(service, words);
  };
  Boot();
  EXPECT_EQ(pci(Service::PciCfgRead, Uint32, PciAddress(0, 31, 0, 0x40), Buffer), 0u);
  EXPECT_EQ(At(Buffer, 4), 0x12345678u);
  // Width 1 is 16 bits. The register field is 0 and the extended register 0x100 selects the
  // described entry.
  EXPECT_EQ(pci(Service::PciCfgRead, 1, PciAddress(2, 3, 4, 0) | uint64_t(0x100) << 32, Buffer), 0u);
  EXPECT_EQ(At(Buffer, 2), 0xABCDu);
  EXPECT_EQ(pci(Service::PciCfgWrite, Uint32, PciAddress(0, 31, 0, 0x40), Buffer), 0u);
  // A width past the enumeration and, next, a null buffer return a status without stopping the
  // run.
  EXPECT_EQ(pci(Service::PciCfgRead, 4, PciAddress(0, 31, 0, 0x40), Buffer), InvalidParameter);
  EXPECT_EQ(pci(Service::PciCfgRead, Uint32, PciAddress(0, 31, 0, 0x40), 0), InvalidParameter);
  EXPECT_FALSE(foundation_.Stopped()) << StopDetail();
  // The described register covers 0x40 to 0x43, so 0x44 is outside it.
  pci(Service::PciCfgRead, Uint32, PciAddress(0, 31, 0, 0x44), Buffer);
  EXPECT_EQ(StopDetail(), "PciCfg.Read: PCI 0000:00:1f.0 register 0x044, 4 bytes wide, is not described by the platform");

  Boot(sim::Undescribed::AllOnes);
  memory_.Put32(Buffer, 0x00000100);      // SetBits
  memory_.Put32(Buffer + 4, 0x0000FF0F);  // ClearBits
  // The undescribed read gives 0xffffffff; clearing 0xff0f leaves 0xffff00f0, and setting 0x100
  // makes the 0xffff01f0 in the second note.
  EXPECT_EQ(pci(Service::PciCfgModify, Uint32, PciAddress(1, 0, 0, 0x10), Buffer, Buffer + 4), 0u);
  EXPECT_EQ(notes_, (std::vector<std::string>{
                        "PciCfg.Modify: PCI 0000:01:00.0 register 0x010, 4 bytes wide, is not described by the "
                        "platform: read 0xffffffff",
                        "PciCfg.Modify: PCI 0000:01:00.0 register 0x010, 4 bytes wide, is not described by the "
                        "platform: took the write of 0xffff01f0"}));
}

// What the emulator's IN, OUT, RDMSR, WRMSR, CPUID and MMIO accesses reach.
TEST_F(DevicesTest, InstructionAccessesAnswerFromTheDescription) {
  Boot();
  EXPECT_EQ(foundation_.PortIn(0x80, 1), 0x11u);
  foundation_.PortOut(0xCF8, 4, 0x80000000);
  // The range's first value, although the address is 4 bytes in: values go by read, not by offset.
  EXPECT_EQ(foundation_.MmioRead(0xFED00004, 4), 0xCAFEF00Du);
  foundation_.MmioWrite(0xFEE00300, 4, 0x000C4500);
  EXPECT_EQ(foundation_.ReadMsr(0x10), 1u);
  EXPECT_EQ(foundation_.ReadMsr(0x10), 2u);
  EXPECT_EQ(foundation_.ReadMsr(0x1B), 0xFEE00900u);
  foundation_.WriteMsr(0x1B, 0xFEE00800);
  // A write to a writable MSR replaces what later reads return.
  EXPECT_EQ(foundation_.ReadMsr(0x1B), 0xFEE00800u);
  EXPECT_EQ(foundation_.Cpuid(0, 5), (std::array<uint32_t, 4>{0xD, 0x756E6547, 0x6C65746E, 0x49656E69}));
  EXPECT_EQ(foundation_.Cpuid(7, 1), (std::array<uint32_t, 4>{1, 2, 3, 4}));
  EXPECT_FALSE(foundation_.Stopped()) << StopDetail();

  // Each case misses the description in one respect, such as width, address, subleaf or write
  // permission. The 8-byte load is not split into two 4-byte ones.
  const struct {
    std::function<void(Foundation &)> access;
    const char *detail;
  } faults[] = {
      {[](Foundation &f) { f.PortIn(0x80, 2); }, "IN: port 0x0080, 2 bytes wide, is not described by the platform"},
      {[](Foundation &f) { f.PortOut(0x3F8, 1, 0x41); }, "OUT: port 0x03f8, 1 byte wide, is not described by the platform"},
      {[](Foundation &f) { f.MmioRead(0xFED00000, 8); },
       "load: MMIO at 0xfed00000, 8 bytes wide, is not described by the platform"},
      {[](Foundation &f) { f.ReadMsr(0x3A); }, "RDMSR: MSR 0x0000003a is not described by the platform"},
      {[](Foundation &f) { f.WriteMsr(0x10, 0); }, "WRMSR: MSR 0x00000010 is read-only on this platform"},
      {[](Foundation &f) { f.Cpuid(7, 0); }, "CPUID: leaf 0x00000007, subleaf 0x00000000, is not described by the platform"},
  };
  for (const auto &c : faults) {
    Boot();
    c.access(foundation_);
    ASSERT_TRUE(foundation_.Stopped()) << c.detail;
    EXPECT_EQ(foundation_.Stopped()->kind(), "device fault");
    EXPECT_EQ(foundation_.Stopped()->detail, c.detail);
  }
}

// All-ones of the access's width for every undescribed read, every
// undescribed write taken, each told as it happens; never a fault, never 0.
TEST_F(DevicesTest, AllOnesAnswersEveryUndescribedAccessAndNotesIt) {
  Boot(sim::Undescribed::AllOnes);
  // Port 0x80 is described, but one byte wide, so this 2-byte read still counts as undescribed.
  EXPECT_EQ(foundation_.PortIn(0x80, 2), 0xFFFFu);
  EXPECT_EQ(foundation_.ReadMsr(0x3A), ~uint64_t(0));
  // The four registers are one access and leave a single note.
  EXPECT_EQ(foundation_.Cpuid(0x80000000, 0), (std::array<uint32_t, 4>{~0u, ~0u, ~0u, ~0u}));
  foundation_.PortOut(0x3F8, 1, 0x41);
  EXPECT_EQ(Member(Service::IoRead8, 0x60), 0xFFu);
  EXPECT_EQ(Member(Service::IoRead64, 0x60), 0xFFFFFFFFu);
  // The all-ones answer fills both halves of the 64-bit result.
  EXPECT_EQ(foundation_.ResultHigh(), 0xFFFFFFFFu);
  EXPECT_FALSE(foundation_.Stopped()) << StopDetail();
  // The whole list is compared, so a missing, extra or reordered note fails.
  EXPECT_EQ(notes_, (std::vector<std::string>{
                        "IN: port 0x0080, 2 bytes wide, is not described by the platform: read 0xffff",
                        "RDMSR: MSR 0x0000003a is not described by the platform: read 0xffffffffffffffff",
                        "CPUID: leaf 0x80000000, subleaf 0x00000000, is not described by the platform: read 0xffffffff",
                        "OUT: port 0x03f8, 1 byte wide, is not described by the platform: took the write of 0x41",
                        "CpuIo.IoRead8: port 0x0060, 1 byte wide, is not described by the platform: read 0xff",
                        "CpuIo.IoRead64: port 0x0060, 8 bytes wide, is not described by the platform: read "
                        "0xffffffffffffffff",
                    }));
  // Memory that is neither RAM nor MMIO stays a fault.
  Member(Service::MemRead8, 0xD0000000);
  EXPECT_EQ(StopDetail(), "CpuIo.MemRead8: address 0xd0000000 is neither memory nor MMIO the platform describes");
}

}  // namespace devicestest
