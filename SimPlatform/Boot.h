// One boot of the module on the simulated platform: the platform setup, the
// dispatch of the entry point, and the installations of the variable PPI
// that fire the module's notification.
#pragma once

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "SimPlatform/Engine.h"

namespace sim {

enum class PpiTiming { Before, After, Never };

// A status the service answers instead of its own: at every call, or at
// its call-th (counted from 1) when call is not 0.
struct Injection {
  Service service = Service::Count;
  uint32_t status = 0;
  uint32_t call = 0;
};

// A PPI the platform installs besides the variable PPI, before dispatch or
// after it (Never is not one of its timings).
struct PlatformPpi {
  Guid guid{};
  PlatformInterface interface = PlatformInterface::Data;
  std::vector<uint8_t> data;  // Data: the bytes the interface pointer names
  PpiTiming timing = PpiTiming::Before;
};

struct BootOptions {
  // Per variable PPI instance: the bytes of "EFIDebug", or none for a store
  // without it. Instance 0 is the one the module reads.
  std::vector<std::optional<std::vector<uint8_t>>> efiDebug{std::vector<uint8_t>{0x4f, 0, 0, 0x80, 0, 0, 0, 0}};
  PpiTiming ppi = PpiTiming::After;
  unsigned fire = 1;  // instance 0 is reinstalled so that the notification fires this often
  bool servicesPointer = true;
  std::vector<Injection> inject;
  uint32_t hobMemorySize = 0x4000;
  uint32_t bootMode = 0;                  // BOOT_WITH_FULL_CONFIGURATION
  std::vector<MemoryResource> resources;  // resource descriptor HOBs after the PHIT
  // Further variables of instance 0's store, after EFIDebug.
  VariableStore variables;
  DeviceSetup devices;  // what the device model answers
  // Installed in order, after the variable PPI when both come at once.
  std::vector<PlatformPpi> ppis;
  MemoryInstall memoryInstall = MemoryInstall::Allowed;
  // The firmware volumes the platform holds, each described by an FV HOB
  // before the module runs, whose files the firmware-file services find.
  std::vector<FirmwareVolumeRange> volumes;
};

// The default platform: EFIDebug = 4f 00 00 80 00 00 00 00, PPI installed after dispatch.
PlatformSetup SetupFor(const BootOptions &options);

// Dispatches what the platform holds and gives the module's entry status
// (empty if it faulted or has not run). Called again after the variable
// PPI is installed, it dispatches what that PPI let run.
using DispatchStep = std::function<std::optional<uint32_t>()>;

// Resets the platform, dispatches the module (its entry point alone, or
// dispatch when given) and installs the variable PPI as the options say.
// Returns the entry point's status: empty if it faulted, or if the HOBs
// the platform builds before dispatch (HobBytesBeforeDispatch) did not fit,
// when nothing runs and the platform stops with "platform setup failed".
std::optional<uint32_t> Boot(Engine &engine, const BootOptions &options, const DispatchStep &dispatch = {});

// The bytes of HOB space the boot fills before anything runs: the PHIT, a
// resource descriptor HOB of each resource, an FV HOB of each volume and
// the end of the list. A hobMemorySize below it would lose some of them.
uint64_t HobBytesBeforeDispatch(const BootOptions &options);

// An EFI_HOB_FIRMWARE_VOLUME for the volume, made with the platform's own
// CreateHob; false when the HOB list has no room for it.
bool AddFirmwareVolumeHob(Foundation &platform, const FirmwareVolumeRange &volume);

}  // namespace sim
