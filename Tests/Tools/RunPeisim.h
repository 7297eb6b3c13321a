// Runs the built peisim as a user would, with its exit status and output.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Tests/Common/ScratchDir.h"

namespace peisimtest {

using testscratch::ScratchDir;

struct Result {
  int status = -1;
  std::string out;  // stdout, and stderr unless left out
};

// Runs a command line through the shell: its stdout and exit status.
inline Result Shell(const std::string &command) {
  Result result;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> chunk;
  size_t count;
  while ((count = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) result.out.append(chunk.data(), count);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Runs peisim through the shell; stderr joins stdout, or goes where
// redirect says. A run that outlives timeoutSeconds is killed and reads as
// status 124.
inline Result Peisim(const std::string &arguments, bool withStderr = true, const std::string &redirect = "",
                     int timeoutSeconds = 120) {
  return Shell("timeout " + std::to_string(timeoutSeconds) + " " + std::string(PEISIM) + " " + arguments +
               (!redirect.empty() ? redirect : withStderr ? " 2>&1" : " 2>/dev/null"));
}

inline std::string ReadText(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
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
