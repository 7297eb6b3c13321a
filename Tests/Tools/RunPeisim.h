// Runs the built peisim as a user would, with its exit status and output.
#pragma once

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

namespace peisimtest {

struct Result {
  int status = -1;
  std::string out;  // stdout, and stderr unless left out
};

// Runs peisim through the shell; stderr joins stdout, or goes where
// redirect says. A run that outlives timeoutSeconds is killed and reads as
// status 124.
inline Result Peisim(const std::string &arguments, bool withStderr = true, const std::string &redirect = "",
                     int timeoutSeconds = 120) {
  const std::string command = "timeout " + std::to_string(timeoutSeconds) + " " + std::string(PEISIM) + " " +
                              arguments + (!redirect.empty() ? redirect : withStderr ? " 2>&1" : " 2>/dev/null");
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

inline size_t Lines(const std::string &text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

}  // namespace peisimtest
