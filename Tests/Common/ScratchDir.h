// A directory of its own for a test that writes files. mkdtemp makes its
// name unique, so two runs of one test (two presets, two checkouts,
// `ctest --repeat`, `-j`) never meet in it. It goes, with everything in
// it, when the test passes; a failed test keeps it and names it.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cctype>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

namespace testscratch {

class ScratchDir {
 public:
  ScratchDir() {
    // The test's name leads, so a kept directory says whose it is.
    std::string name = "test";
    if (const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info()) {
      name = std::string(info->test_suite_name()) + "." + info->name();
    }
    for (char &c : name) c = std::isalnum(static_cast<unsigned char>(c)) || c == '.' ? c : '_';
    std::string pattern = (std::filesystem::path(testing::TempDir()) / (name + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
    } else {
      ADD_FAILURE() << "cannot make a directory under " << testing::TempDir();
    }
  }
  ~ScratchDir() {
    if (path_.empty()) return;
    if (testing::Test::HasFailure()) {
      std::cerr << "scratch directory kept: " << path_ << "\n";
      return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;

  const std::string &Path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace testscratch
