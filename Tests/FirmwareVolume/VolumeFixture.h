// What the volume tests share: the built files, a scratch folder per test,
// and fvtool (or any command) run as a user runs it, bounded in time.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Tests/Common/RunCommand.h"
#include "Tests/Common/ScratchDir.h"

namespace fvtest {

using Bytes = std::vector<uint8_t>;

struct Outcome {
  int status = -1;  // 124: killed by its time limit
  std::string out, err;
};

using testrun::ReadText;

inline Bytes ReadBytes(const std::filesystem::path &path) {
  const std::string text = ReadText(path);
  return Bytes(text.begin(), text.end());
}

inline void WriteBytes(const std::filesystem::path &path, const Bytes &bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// A scratch folder of its own for each test: ctest runs them side by side.
class VolumeTest : public testing::Test {
 protected:
  std::string Path(const std::string &name) const { return scratch_ / name; }

  // The command through the shell in the scratch folder, killed after
  // seconds; stdout and stderr apart.
  Outcome Shell(const std::string &command, int seconds = 60) const {
    const std::string errPath = Path("stderr.txt");
    const std::string line = "cd '" + scratch_.Path() + "' && timeout " + std::to_string(seconds) + " " + command +
                             " 2>'" + errPath + "'";
    const testrun::Result result = testrun::Shell(line);
    return {result.status, result.out, ReadText(errPath)};
  }
  Outcome Fvtool(const std::string &arguments, int seconds = 60) const {
    return Shell(std::string(FVTOOL) + " " + arguments, seconds);
  }

  const testscratch::ScratchDir scratch_;
};

inline std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace fvtest
