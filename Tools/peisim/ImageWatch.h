// Which of a run's images is running: the one whose code the platform
// entered last or, inside a service, the one that called it. A run of
// several images puts each HOB, status code and fault down to it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Diagnostics/ServiceTrace.h"
#include "Emulator/RunObserver.h"

namespace peisim {

class ImageWatch final : public emu::RunObserver {
 public:
  // Each image must outlive the watch.
  explicit ImageWatch(std::vector<diagnostics::TracedImage> images) : images_(std::move(images)) {}

  // By index into the images; empty when no guest code runs, or the code
  // or call site lies in none of them.
  std::optional<size_t> Running() const { return frames_.empty() ? std::nullopt : frames_.back().image; }
  // What was running when a guest call did not return (a fault, a reset).
  std::optional<size_t> Stopped() const { return stopped_; }

  void OnEnter(uint32_t function, std::span<const uint32_t>) override { frames_.push_back({true, Find(function)}); }
  void OnLeave(uint32_t, std::optional<uint32_t> status) override;
  void OnServiceCall(sim::Service, uint32_t returnAddress, std::span<const uint32_t>) override {
    frames_.push_back({false, Find(returnAddress)});
  }
  void OnServiceReturn(sim::Service, uint32_t) override {
    if (!frames_.empty() && !frames_.back().code) frames_.pop_back();
  }

 private:
  std::optional<size_t> Find(uint32_t address) const;

  struct Frame {
    bool code;  // guest code entered, else a service called
    std::optional<size_t> image;
  };
  std::vector<diagnostics::TracedImage> images_;
  std::vector<Frame> frames_;  // innermost last
  std::optional<size_t> stopped_;
  bool stoppedSeen_ = false;
};

}  // namespace peisim
