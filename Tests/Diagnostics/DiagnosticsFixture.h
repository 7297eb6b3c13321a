// An engine over the shipped image, with its symbols (its exports and its
// debug file's), shared by a suite.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "Diagnostics/DebugFile.h"
#include "Diagnostics/Symbols.h"
#include "Tests/Common/EngineFixture.h"

namespace diagnosticstest {

class ShippedImageRun : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    engine_ = emutest::EngineFor(emutest::ShippedImage()).release();
    if (engine_ != nullptr) {
      image_ = new diagnostics::LoadedImage(
          emutest::ShippedImage(), engine_->LoadBase(),
          diagnostics::SymbolsFor(DEBUG_LEVEL_PEI_IMAGE, emutest::ShippedImage()).symbols);
    }
  }
  static void TearDownTestSuite() {
    delete image_;
    delete engine_;
    image_ = nullptr;
    engine_ = nullptr;
  }
  static emu::EmulatedEngine *engine_;
  static diagnostics::LoadedImage *image_;
};
inline emu::EmulatedEngine *ShippedImageRun::engine_ = nullptr;
inline diagnostics::LoadedImage *ShippedImageRun::image_ = nullptr;

}  // namespace diagnosticstest
