// Runs the built peisim as a user would, with its exit status and output.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Tests/Common/RunCommand.h"
#include "Tests/Common/ScratchDir.h"

namespace peisimtest {

using testscratch::ScratchDir;

using testrun::ReadText;
using testrun::Result;
using testrun::Shell;

// Runs peisim through the shell; stderr joins stdout, or goes where
// redirect says. A run that outlives timeoutSeconds is killed and reads as
// status 124.
inline Result Peisim(const std::string &arguments, bool withStderr = true, const std::string &redirect = "",
                     int timeoutSeconds = 120) {
  return Shell("timeout " + std::to_string(timeoutSeconds) + " " + std::string(PEISIM) + " " + arguments +
               (!redirect.empty() ? redirect : withStderr ? " 2>&1" : " 2>/dev/null"));
}

// stdout and stderr apart.
struct Streams {
  int status = -1;
  std::string out, err;
};

// Runs tool (a path) through the shell, killed after 120 s (status 124).
inline Streams ToolStreams(const std::string &tool, const std::string &arguments, const std::string &input = "") {
  const ScratchDir scratch;
  const std::string errPath = scratch / "stderr.txt";
  const Result result = Shell("timeout 120 " + tool + " " + arguments + input + " 2>" + errPath);
  return {result.status, result.out, ReadText(errPath)};
}

inline Streams PeisimStreams(const std::string &arguments, const std::string &input = "") {
  return ToolStreams(PEISIM, arguments, input);
}

inline bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

inline size_t Lines(const std::string &text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

inline size_t Occurrences(const std::string &text, const std::string &part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Bytes that must never reach a terminal: C0 controls but tab and line
// feed, DEL, and the C1 controls in their UTF-8 form.
inline bool HasRawControls(const std::string &text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t byte = uint8_t(text[i]);
    if ((byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < text.size() && uint8_t(text[i + 1]) >= 0x80 && uint8_t(text[i + 1]) <= 0x9F) {
      return true;
    }
  }
  return false;
}


}  // namespace peisimtest
