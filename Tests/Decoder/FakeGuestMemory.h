// Guest memory for decoder tests: bytes placed at addresses, everything else
// unreadable. It remembers the highest address any read asked for, so a test
// can show that a read stopped where it had to.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "Support/GuestMemory.h"

namespace decoder_test {

class FakeGuestMemory : public support::GuestMemory {
 public:
  void Place(support::GuestAddress address, const std::vector<uint8_t> &bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      bytes_[uint64_t(address) + i] = bytes[i];
    }
  }
  void PlaceText(support::GuestAddress address, std::string_view text) {
    Place(address, std::vector<uint8_t>(text.begin(), text.end()));
  }
  void PlaceUtf16(support::GuestAddress address, std::u16string_view text) {
    std::vector<uint8_t> bytes;
    for (char16_t unit : text) {
      bytes.push_back(uint8_t(unit));
      bytes.push_back(uint8_t(unit >> 8));
    }
    Place(address, bytes);
  }

  bool Read(support::GuestAddress address, void *out, uint32_t size) const override {
    if (size == 0) {
      return true;
    }
    uint64_t last = uint64_t(address) + size - 1;
    highestRequested_ = std::max(highestRequested_.value_or(0), last);
    std::vector<uint8_t> copy;
    for (uint64_t at = address; at <= last; ++at) {
      auto it = bytes_.find(at);
      if (it == bytes_.end()) {
        return false;
      }
      copy.push_back(it->second);
    }
    std::copy(copy.begin(), copy.end(), static_cast<uint8_t *>(out));
    return true;
  }
  bool Write(support::GuestAddress, const void *, uint32_t) override { return false; }

  // The last byte of the highest range any Read asked for, read or not.
  std::optional<uint64_t> highestRequested() const { return highestRequested_; }

 private:
  std::map<uint64_t, uint8_t> bytes_;
  mutable std::optional<uint64_t> highestRequested_;
};

}  // namespace decoder_test
