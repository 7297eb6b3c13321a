// The platform file: a TOML description of the platform peisim boots an
// image on (variables, when the variable PPI is installed, the boot mode,
// memory and HOB space, resource descriptors, the images or the firmware
// volumes, injected statuses, the device model, the run's budgets). The
// platform peisim boots on without --platform is such a file, shipped and
// installed beside the image.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Emulator/EmulatedEngine.h"
#include "Tools/peisim/Session.h"
#include "SimPlatform/Boot.h"
#include "Support/Expected.h"

namespace peisim {

struct Platform {
  // Every variable of the read-only variable PPI's store, EFIDebug among them.
  sim::VariableStore variables;
  sim::PpiTiming variablePpi = sim::PpiTiming::After;
  unsigned fire = 1;
  uint32_t bootMode = 0;
  uint32_t hobMemorySize = sim::BootOptions{}.hobMemorySize;
  emu::MemoryLayout memory;  // where temporary RAM and permanent memory lie
  sim::MemoryInstall memoryInstall = sim::MemoryInstall::Allowed;
  // The resource descriptor HOBs after the PHIT: the permanent memory's
  // first when the file describes it, then each [[resource]] in order.
  std::vector<sim::MemoryResource> resources;
  std::vector<std::string> images;  // in dispatch order, relative paths taken from the file's directory
  // The firmware volumes in flash, whose PEIMs are dispatched instead of
  // the images; a relative path is taken from the file's directory.
  std::vector<VolumeRequest> volumes;
  std::vector<sim::Injection> inject;
  sim::DeviceSetup devices;  // the device model: I/O ports, MMIO, MSRs, CPUID leaves, PCI configuration
  std::vector<sim::PlatformPpi> ppis;  // the PPIs installed besides the variable PPI
  uint64_t instructionBudget = emu::EmulatorOptions{}.instructionBudget;
  std::chrono::seconds timeLimit =
      std::chrono::duration_cast<std::chrono::seconds>(emu::EmulatorOptions{}.timeLimit);
  // The files the platform was read from: the platform file itself (when
  // read from one), then each variable's data file, as the file names them.
  std::vector<InputFile> files;
};

// The bounds a platform file is held to.
inline constexpr uint64_t MaxPlatformFileBytes = 1 << 20;
inline constexpr uint64_t MaxVariableFileBytes = 1 << 20;
inline constexpr uint64_t MaxInstructionBudget = 1'000'000'000'000;
inline constexpr unsigned MaxTimeLimitSeconds = 3600;
inline constexpr unsigned MaxFirings = 1000;
inline constexpr size_t MaxPlatformPpis = 64;
inline constexpr uint64_t MaxPpiDataBytes = 4096;
inline constexpr uint64_t DefaultPpiDataBytes = 16;  // a data PPI's zeroed block, unless given
inline constexpr size_t MaxResources = 64;

// Reads the platform from text; source names it in errors, and relative
// paths in it (images, variable data files) are taken from directory. An
// error is one line, "SOURCE:LINE:COLUMN: what is wrong".
support::Expected<Platform> ParsePlatform(std::string_view text, const std::string &source,
                                          const std::string &directory);
// The same from a file.
support::Expected<Platform> ReadPlatform(const std::string &path);

// The answer to an access the device model does not describe, by its
// name in the file and on the command line: "fault" or "all-ones".
support::Expected<sim::Undescribed> ParseUndescribed(std::string_view text);

}  // namespace peisim
