// The Foundation model on its own: a flat fake memory and guest routines
// written in C++, which call the services as a module would.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "SimPlatform/Foundation.h"
#include "Tests/Common/EfiStatusValues.h"

namespace foundationtest {

using sim::Foundation;
using sim::GuestAddress;
using sim::Service;
using Bytes = std::vector<uint8_t>;

// The three mapped regions must stay apart, since Find takes the first one that holds the access.
constexpr GuestAddress RamBase = 0x00100000;
constexpr uint32_t RamSize = 0x10000;
constexpr GuestAddress Local = 0x00200000;  // the "module's" own memory: descriptors, buffers
constexpr uint32_t LocalSize = 0x1000;
constexpr GuestAddress MemoryBase = 0x00400000;  // permanent memory, for InstallPeiMemory
constexpr uint32_t MemorySize = 0x00100000;
constexpr GuestAddress StackBase = 0x00070000;  // described by the stack's HOB, not mapped here
constexpr uint32_t StackSize = 0x00010000;

// Guest memory made of a few separate regions. An access outside them, or only partly inside one,
// fails without copying anything.
class FlatMemory final : public support::GuestMemory {
 public:
  bool Read(GuestAddress address, void *out, uint32_t size) const override {
    const uint8_t *at = Find(address, size);
    if (at == nullptr) return false;
    std::memcpy(out, at, size);
    return true;
  }
  bool Write(GuestAddress address, const void *in, uint32_t size) override {
    // Find is shared with the const Read; the cast is valid because this method is not const, so
    // the bytes are modifiable.
    uint8_t *at = const_cast<uint8_t *>(Find(address, size));
    if (at == nullptr) return false;
    std::memcpy(at, in, size);
    return true;
  }
  uint32_t U32(GuestAddress address) const {
    uint32_t value = 0;
    EXPECT_TRUE(Read(address, &value, 4));
    return value;
  }
  void Put(GuestAddress address, const Bytes &bytes) { ASSERT_TRUE(Write(address, bytes.data(), uint32_t(bytes.size()))); }
  void Put32(GuestAddress address, uint32_t value) { ASSERT_TRUE(Write(address, &value, 4)); }

 private:
  const uint8_t *Find(GuestAddress address, uint32_t size) const {
    for (auto &[base, bytes] : regions_) {
      // The ends are compared in 64 bits because 0xFFFFFFFF + 4 would wrap to 3 in 32. In Local,
      // four bytes at offset 0xFFC fit and at 0xFFD do not.
      if (address >= base && uint64_t(address) + size <= uint64_t(base) + bytes.size()) return &bytes[address - base];
    }
    return nullptr;
  }
  std::map<GuestAddress, Bytes> regions_{
      {RamBase, Bytes(RamSize)}, {Local, Bytes(LocalSize)}, {MemoryBase, Bytes(MemorySize)}};
};

// Guest routines as C++ callables, entered at made-up guest addresses.
class FakeGuest final : public sim::GuestCaller {
 public:
  using Routine = std::function<std::optional<uint32_t>(std::span<const uint32_t>)>;
  // Addresses are 16 bytes apart, starting at 0xF0000000, outside the mapped regions. They stay
  // unique because entries are not removed.
  GuestAddress Add(Routine routine) {
    const GuestAddress address = 0xF0000000 + 0x10 * uint32_t(routines_.size());
    routines_[address] = std::move(routine);
    return address;
  }
  std::optional<uint32_t> Call(GuestAddress function, std::span<const uint32_t> arguments) override {
    // Logged before the routine runs, so an outer call comes before the calls nested in it.
    calls.push_back(function);
    // An address that Add did not give out makes at() throw, which fails the test.
    return routines_.at(function)(arguments);
  }
  // Only records the kind of stop, for tests to look at; it does not unwind the running routine.
  void AbortRun(const sim::RunStop &stop) override { aborted.emplace_back(stop.kind()); }
  std::vector<GuestAddress> calls;
  std::vector<std::string> aborted;

 private:
  std::map<GuestAddress, Routine> routines_;
};

class FoundationTest : public ::testing::Test {
 public:
  FoundationTest() : foundation_(memory_, guest_, Platform()) { Reset(); }

  static sim::GuestPlatform Platform() {
    sim::GuestPlatform platform{RamBase, RamSize, {}};
    platform.memoryBase = MemoryBase;
    platform.memorySize = MemorySize;
    platform.stackBase = StackBase;
    platform.stackSize = StackSize;
    // Made-up entry addresses, distinct for each service and outside the mapped regions: service 3
    // gets 0xE000000C.
    for (size_t i = 0; i < sim::ServiceCount; ++i) platform.serviceEntries[i] = 0xE0000000 + 4 * uint32_t(i);
    return platform;
  }
  void Reset(sim::PlatformSetup setup = {}) { foundation_.Reset(setup); }

  // Goes straight to Serve by service number, without using the entry addresses above.
  uint32_t Call(Service service, std::vector<uint32_t> arguments) { return foundation_.Serve(service, arguments); }

  // A notify descriptor at Local + offset for the variable PPI GUID.
  GuestAddress NotifyList(uint32_t offset, GuestAddress notify, uint32_t flags = 0x80000020) {
    // The GUID has one fixed place, so several lists can share it; a descriptor takes 12 bytes and
    // must not overlap it. The default flags mark a notify callback that is also the last entry of
    // its list.
    memory_.Put(Local + 0x800, Bytes(sim::ReadOnlyVariable2PpiGuid.begin(), sim::ReadOnlyVariable2PpiGuid.end()));
    memory_.Put32(Local + offset, flags);
    memory_.Put32(Local + offset + 4, Local + 0x800);
    memory_.Put32(Local + offset + 8, notify);
    return Local + offset;
  }

  // Memory and guest must be declared before foundation_, whose constructor receives them: members
  // are built in this order and destroyed in reverse.
  FlatMemory memory_;
  FakeGuest guest_;
  Foundation foundation_;
};

}  // namespace foundationtest
