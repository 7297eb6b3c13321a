// Whole files read by the tools (images, captures), and the files they
// write. Only a regular file is read or written: a directory, a device or a
// pipe named as a file is refused before a byte is read or anything runs,
// and so is a file larger than the caller's limit, so that no path can make
// a tool hang or fill memory.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Support/Expected.h"
#include "Support/Text.h"

namespace support {

// Success when path names a regular file of at most limit bytes that this
// process may read; otherwise the one line that says why not.
// Success when status is a regular file's; otherwise the one line that says
// what name is instead.
inline Done CheckRegular(const std::string &name, const struct stat &status) {
  if (S_ISDIR(status.st_mode)) return Fail(name + " is a directory, not a file");
  if (!S_ISREG(status.st_mode)) return Fail(name + " is not a regular file");
  return Ok();
}

inline Done CheckReadableFile(const std::string &path, uint64_t limit) {
  const std::string name = Quote(path, 120);
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return Fail("cannot open " + name + ": " + std::strerror(errno));
  SUPPORT_TRY(CheckRegular(name, status));
  if (uint64_t(status.st_size) > limit) {
    return Fail(name + " is " + std::to_string(status.st_size) + " bytes, more than the " + std::to_string(limit) +
                " this tool reads");
  }
  if (::access(path.c_str(), R_OK) != 0) return Fail("cannot open " + name + ": " + std::strerror(errno));
  return Ok();
}

// Success when a tool may write path as a regular file: one that is there,
// or none yet in a directory that is. A directory, a device or a pipe is
// refused before anything runs, so that the write at the end neither blocks
// (a FIFO with no reader) nor goes anywhere but a file.
inline Done CheckWritableFile(const std::string &path) {
  const std::string name = Quote(path, 120);
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) {
    SUPPORT_TRY(CheckRegular(name, status));
    if (::access(path.c_str(), W_OK) != 0) return Fail("cannot write " + name + ": " + std::strerror(errno));
    return Ok();
  }
  if (errno != ENOENT) return Fail("cannot write " + name + ": " + std::strerror(errno));
  std::filesystem::path directory = std::filesystem::path(path).parent_path();
  if (directory.empty()) directory = ".";
  if (::stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    return Fail("cannot write " + name + ": no directory " + Quote(directory.string(), 120));
  }
  if (::access(directory.c_str(), W_OK) != 0) return Fail("cannot write " + name + ": " + std::strerror(errno));
  return Ok();
}

inline Expected<std::vector<uint8_t>> ReadFile(const std::string &path, uint64_t limit) {
  const std::string name = Quote(path, 120);
  SUPPORT_TRY(CheckReadableFile(path, limit));
  const std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return Fail("cannot open " + name + ": " + std::strerror(errno));
  std::vector<uint8_t> bytes;
  // The size the check saw, read into place: a vector grown by doubling
  // would hold up to twice the file, and copy it on the way.
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path, error);
  if (!error && size <= limit) bytes.reserve(size_t(size));
  uint8_t chunk[65536];
  size_t count;
  while ((count = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
    if (bytes.size() + count > limit) return Fail(name + " grew past the " + std::to_string(limit) + " bytes this tool reads");
    bytes.insert(bytes.end(), chunk, chunk + count);
  }
  if (std::ferror(file.get())) return Fail("cannot read " + name + ": " + std::strerror(errno));
  return bytes;
}

// The first of the paths, each relative to the directory of the running
// executable, that names an existing file; the first when none does. An
// installed tool finds its data this way wherever it was installed, and a
// built one in the build tree.
inline std::string BesideExecutable(std::initializer_list<std::string_view> relatives) {
  std::error_code error;
  const std::filesystem::path directory = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
  std::string first;
  for (std::string_view relative : relatives) {
    const std::filesystem::path path = (directory / relative).lexically_normal();
    if (first.empty()) first = path.string();
    if (std::filesystem::is_regular_file(path, error)) return path.string();
  }
  return first;
}

}  // namespace support
