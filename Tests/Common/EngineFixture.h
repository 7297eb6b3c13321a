// The shipped image, loaded once, and engines over it or over test images.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "Emulator/EmulatedEngine.h"
#include "PeImage/PeImage.h"

namespace emutest {

inline const pe::Image &ShippedImage() {
  static const pe::Image image = [] {
    auto loaded = pe::Load(DEBUG_LEVEL_PEI_IMAGE);
    if (!loaded) {
      ADD_FAILURE() << loaded.error();
      return pe::Image{};
    }
    return *loaded;
  }();
  return image;
}

// A clock that stands still, and options that leave the instruction budget
// alone to end a looping run: a slow or busy machine cannot cut it short.
inline std::chrono::steady_clock::time_point StoppedClock() { return {}; }
inline emu::EmulatorOptions BudgetOnly(uint64_t budget) {
  return {.instructionBudget = budget, .clock = StoppedClock};
}

// An engine, or a test failure with the one-line reason. Unless the test
// gives its own limits, only the default instruction budget ends a run.
inline std::unique_ptr<emu::EmulatedEngine> EngineFor(
    const pe::Image &image, emu::EmulatorOptions options = BudgetOnly(emu::EmulatorOptions{}.instructionBudget)) {
  auto created = emu::EmulatedEngine::Create(image, options);
  if (!created) {
    ADD_FAILURE() << created.error();
    return nullptr;
  }
  return std::move(*created);
}

inline pe::Image Parsed(std::vector<uint8_t> file) {
  auto image = pe::Parse(std::move(file));
  if (!image) {
    ADD_FAILURE() << image.error();
    return pe::Image{};
  }
  return *image;
}

}  // namespace emutest
