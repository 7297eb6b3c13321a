/*
 * Runs one boot, from its options to the module's entry status. Boot resets the platform with what
 * SetupFor makes of the options and gives up if the HOBs do not fit. It then registers the
 * injections, installs the early PPIs, dispatches, installs the late PPIs, and dispatches again if
 * a dispatch step was given and those may have let something run.
 */
#include "SimPlatform/Boot.h"

#include <string>

#include "Support/HexText.h"
#include "Support/LittleEndian.h"

namespace sim {

PlatformSetup SetupFor(const BootOptions &options) {
  PlatformSetup setup;
  setup.variableInstances.clear();
  for (const auto &efiDebug : options.efiDebug) {
    VariableStore store;
    if (efiDebug) store.push_back(Variable{u"EFIDebug", DebugLevelVariableGuid, 0x7, *efiDebug});
    // A store is added even without the variable, so that instance numbers match the positions in
    // options.efiDebug.
    setup.variableInstances.push_back(std::move(store));
  }
  // Instance 0 must exist, because the next line appends to it.
  if (setup.variableInstances.empty()) setup.variableInstances.emplace_back();
  for (const Variable &variable : options.variables) setup.variableInstances[0].push_back(variable);
  setup.servicesPointer = options.servicesPointer;
  setup.hobMemorySize = options.hobMemorySize;
  setup.bootMode = options.bootMode;
  setup.resources = options.resources;
  setup.devices = options.devices;
  setup.memoryInstall = options.memoryInstall;
  setup.volumes = options.volumes;
  return setup;
}

std::optional<uint32_t> Boot(Engine &engine, const BootOptions &options, const DispatchStep &dispatch) {
  Foundation &platform = engine.Platform();
  const PlatformSetup setup = SetupFor(options);
  platform.Reset(setup);
  engine.BeginBoot();
  // A PEIM would look for what the HOBs describe and find nothing: a
  // platform whose HOBs do not all fit is no platform to dispatch on.
  const std::string space = "no room in the HOB space (" + std::to_string(options.hobMemorySize) + " bytes) for ";
  // The HOBs found are counted against those wanted: with 2 found of 3, the error names HOB 3 of
  // 3.
  if (const size_t built = options.resources.empty() ? 0 : platform.HobsOfType(abi::HobTypeResourceDescriptor).size();
      built < options.resources.size()) {
    platform.SetupFailed(space + "resource descriptor HOB " + std::to_string(built + 1) + " of " +
                         std::to_string(options.resources.size()));
    return std::nullopt;
  }
  for (const FirmwareVolumeRange &volume : options.volumes) {
    if (!AddFirmwareVolumeHob(platform, volume)) {
      platform.SetupFailed(space + "the FV HOB of the volume at " + support::Hex32(uint32_t(volume.base)));
      return std::nullopt;
    }
  }
  // Registered only now, after the CreateHob calls that AddFirmwareVolumeHob makes for the
  // platform itself.
  for (const Injection &injection : options.inject) platform.Inject(injection.service, injection.status, injection.call);

  auto installAll = [&] {
    for (unsigned instance = 0; instance < setup.variableInstances.size(); ++instance) {
      platform.InstallVariablePpi(instance);
    }
  };
  // The platform's other PPIs of a timing; whether there were any.
  auto installPpis = [&](PpiTiming timing) {
    bool any = false;
    for (const PlatformPpi &ppi : options.ppis) {
      if (ppi.timing != timing || platform.Halted()) continue;
      platform.InstallPlatformPpi(ppi.guid, ppi.interface, ppi.data);
      any = true;
    }
    return any;
  };
  if (options.ppi == PpiTiming::Before) installAll();
  installPpis(PpiTiming::Before);
  std::optional<uint32_t> entryStatus = dispatch ? dispatch() : platform.Dispatch(engine.EntryPoint());
  const bool variableAfter = options.ppi == PpiTiming::After;
  if (variableAfter) installAll();
  // What the PPIs installed after dispatch let run is dispatched in turn.
  if ((installPpis(PpiTiming::After) || variableAfter) && dispatch && !platform.Halted()) entryStatus = dispatch();
  if (options.ppi != PpiTiming::Never) {
    // Counting starts at 1 because the installation above was the first firing: a fire of 3
    // reinstalls twice, 0 or 1 not at all.
    for (unsigned firing = 1; firing < options.fire && !platform.Halted(); ++firing) {
      platform.ReinstallVariablePpi(0);
    }
  }
  platform.DispatchEnded();
  return entryStatus;
}

uint64_t HobBytesBeforeDispatch(const BootOptions &options) {
  return abi::HandoffHobSize + uint64_t(options.resources.size()) * abi::ResourceDescriptorHobSize +
         uint64_t(options.volumes.size()) * abi::FirmwareVolumeHobSize + abi::HobHeaderSize;
}

bool AddFirmwareVolumeHob(Foundation &platform, const FirmwareVolumeRange &volume) {
  // CreateHob returns the new HOB's address through a pointer, so a 4-byte cell in guest memory is
  // placed to receive it.
  const uint8_t none[4] = {};
  const GuestAddress cell = platform.Place(none);
  if (cell == 0) return false;
  const uint32_t arguments[] = {platform.PeiServices(), abi::HobTypeFirmwareVolume, abi::FirmwareVolumeHobSize, cell};
  if (platform.Serve(Service::CreateHob, arguments) != 0) return false;
  uint32_t hob = 0;
  if (!platform.Memory().Read(cell, &hob, 4)) return false;
  std::vector<uint8_t> fields;
  // Base and length, 8 bytes each, go right behind the generic HOB header.
  support::AppendLe(fields, volume.base, 8);
  support::AppendLe(fields, volume.length, 8);
  return platform.Memory().Write(hob + abi::HobHeaderSize, fields.data(), uint32_t(fields.size()));
}

}  // namespace sim
