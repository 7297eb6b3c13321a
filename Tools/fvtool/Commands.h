// fvtool's three commands: an FFS file of a PE32 image, a firmware volume of
// images and FFS files, and the listing of a volume or an FFS file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "FirmwareVolume/Writer.h"
#include "Support/Expected.h"
#include "Tools/CommandLine/ExitStatus.h"

namespace fvtool {

// The per-file choices for an image, as typed.
struct FileOptions {
  std::string guid;
  std::string type = "PEIM";
  std::string name;
  std::string depex;  // empty: no dependency section
  std::string version;
  unsigned buildNumber = 0;
  std::string align = "1";
  bool te = false;
  bool noDataChecksum = false;
};

struct VolumeOptions {
  std::string address = "0xfff00000";
  std::string blockSize = "0x1000";
  std::string size;  // empty: the files rounded up to whole blocks
  unsigned erasePolarity = 1;
  bool noRebase = false;
};

// The file spec the options describe, or the one line that says what is wrong.
support::Expected<fv::FileSpec> SpecFrom(const FileOptions &options);
// An input of build: PATH, or PATH,KEY=VALUE,... for an image (keys guid,
// type, name, depex, version, build, align, te, no-data-checksum).
support::Expected<std::pair<std::string, std::optional<FileOptions>>> ParseInput(const std::string &input);

support::Expected<int> MakeFfs(const std::string &image, const FileOptions &options, const std::string &output);
support::Expected<int> MakeVolume(const std::vector<std::string> &inputs, const VolumeOptions &options,
                                  const std::string &output);
// 0 when every check holds, 1 when one does not (each on stderr).
support::Expected<int> List(const std::string &path, const std::string &address);

}  // namespace fvtool
