// The boot options every peisim command takes: the flags as typed, their
// registration with the parser (with the checks the parser makes), and the
// request they make on a platform file, whose settings they override.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Support/Expected.h"
#include "Tools/CommandLine/CommandLine.h"
#include "Tools/peisim/PlatformFile.h"
#include "Tools/peisim/Session.h"

namespace peisim {

// The boot options as typed. Those left empty take the platform file's
// setting.
struct BootFlags {
  std::string platform;  // the platform file
  std::vector<std::string> images;  // in dispatch order
  std::optional<std::string> efiDebug;
  std::string volume;
  std::optional<std::string> volumeAddress;  // of --fv's volume, or of the file's one volume
  std::string debugMask;
  bool noEfiDebug = false;
  std::optional<std::string> ppi;
  std::optional<unsigned> fire;
  std::vector<std::string> inject;
  bool noServicesPointer = false;
  std::optional<std::string> undescribedDevices;
  bool trace = false;
  std::string coverage;
  bool coverageAppend = false;
  int gdbPort = -1;  // no debugger
  unsigned gdbWait = 60;
  std::optional<uint64_t> instructionBudget;
  std::optional<unsigned> timeLimit;
};

// Registers the boot options on command, writing into flags; returns them, so
// that a command that takes none can tell that one was given.
std::vector<cli::Option> AddBootOptions(cli::Command &command, BootFlags &flags);

// The first of options that the command line gave, or null.
const cli::Option *FirstGiven(const std::vector<cli::Option> &options);

// The request the flags make on platform, read from flags.platform: the
// flags override the file's settings (--image the file's images), and
// defaultImage boots when neither names an image. An error is one line
// naming the option at fault.
support::Expected<Request> RequestFrom(const BootFlags &flags, const Platform &platform,
                                       const std::string &defaultImage);
// The same on the platform file the flags name.
support::Expected<Request> RequestFrom(const BootFlags &flags, const std::string &defaultImage);

}  // namespace peisim
