#include "Boot.h"

#include <string>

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
  setup.servicesPointer = options.servicesPointer;
  setup.hobMemorySize = options.hobMemorySize;
  return setup;
}

std::optional<uint32_t> Boot(Engine &engine, const BootOptions &options) {
  Foundation &platform = engine.Platform();
  const PlatformSetup setup = SetupFor(options);
  platform.Reset(setup);
  engine.BeginBoot();
  for (auto [service, status] : options.inject) platform.Inject(service, status);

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

GuestAddress PlaceString(Foundation &platform, std::string_view text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return platform.Place(bytes);
}

namespace {

// UTF-8 to UTF-16 code units; invalid bytes become U+FFFD.
std::vector<uint8_t> Utf16Bytes(std::string_view text) {
  std::vector<uint8_t> bytes;
  auto unit = [&](uint32_t u) { bytes.push_back(uint8_t(u)), bytes.push_back(uint8_t(u >> 8)); };
  for (size_t i = 0; i < text.size();) {
    const uint8_t lead = uint8_t(text[i]);
    const int length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    uint32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    bool valid = length != 0 && i + length <= text.size();
    for (int k = 1; valid && k < length; ++k) {
      const uint8_t next = uint8_t(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = code << 6 | (next & 0x3F);
    }
    if (!valid) code = 0xFFFD;
    if (code >= 0x10000) {
      code -= 0x10000;
      unit(0xD800 + (code >> 10));
      unit(0xDC00 + (code & 0x3FF));
    } else {
      unit(code);
    }
    i += valid ? size_t(length) : 1;
  }
  unit(0);
  return bytes;
}

}  // namespace

std::optional<std::vector<uint32_t>> ArgumentWords(Foundation &platform, const std::vector<GuestArgument> &arguments) {
  std::vector<uint32_t> words;
  for (const GuestArgument &argument : arguments) {
    switch (argument.kind) {
      case GuestArgument::Kind::U32:
      case GuestArgument::Kind::Pointer:
        words.push_back(uint32_t(argument.number));
        break;
      case GuestArgument::Kind::U64:  // low half first, as cdecl pushes it
        words.push_back(uint32_t(argument.number));
        words.push_back(uint32_t(argument.number >> 32));
        break;
      case GuestArgument::Kind::AsciiString: {
        const GuestAddress at = PlaceString(platform, argument.text);
        if (at == 0) return std::nullopt;
        words.push_back(at);
        break;
      }
      case GuestArgument::Kind::Utf16String: {
        const GuestAddress at = platform.Place(Utf16Bytes(argument.text));
        if (at == 0) return std::nullopt;
        words.push_back(at);
        break;
      }
    }
  }
  return words;
}

}  // namespace sim
