#include "Boot.h"

namespace sim {

PlatformSetup SetupFor(const BootOptions &options) {
  PlatformSetup setup;
  setup.variableInstances.clear();
  for (const auto &efiDebug : options.efiDebug) {
    VariableStore store;
    if (efiDebug) store.push_back(Variable{u"EFIDebug", DebugLevelVariableGuid, 0x7, *efiDebug});
    setup.variableInstances.push_back(std::move(store));
  }
  if (setup.variableInstances.empty()) setup.variableInstances.emplace_back();
  for (const Variable &variable : options.variables) setup.variableInstances[0].push_back(variable);
  setup.servicesPointer = options.servicesPointer;
  setup.hobMemorySize = options.hobMemorySize;
  setup.bootMode = options.bootMode;
  setup.resources = options.resources;
  setup.ioPorts = options.ioPorts;
  return setup;
}

std::optional<uint32_t> Boot(Engine &engine, const BootOptions &options) {
  Foundation &platform = engine.Platform();
  const PlatformSetup setup = SetupFor(options);
  platform.Reset(setup);
  engine.BeginBoot();
  for (const Injection &injection : options.inject) platform.Inject(injection.service, injection.status, injection.call);

  auto installAll = [&] {
    for (unsigned instance = 0; instance < setup.variableInstances.size(); ++instance) {
      platform.InstallVariablePpi(instance);
    }
  };
  if (options.ppi == PpiTiming::Before) installAll();
  const std::optional<uint32_t> entryStatus = platform.Dispatch(engine.EntryPoint());
  if (options.ppi == PpiTiming::After) installAll();
  if (options.ppi != PpiTiming::Never) {
    for (unsigned firing = 1; firing < options.fire && !platform.Halted(); ++firing) {
      platform.ReinstallVariablePpi(0);
    }
  }
  return entryStatus;
}

}  // namespace sim
