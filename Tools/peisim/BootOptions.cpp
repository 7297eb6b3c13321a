/*
 * Declares the options that shape a boot and merges them with the platform file into one Request.
 * AddBootOptions binds the options to a BootFlags; once the command line is parsed, RequestFrom
 * reads those flags. For most settings a given option wins over the platform file's value, while
 * injections are added after the file's. Several values stay text until RequestFrom, which parses
 * them and returns the first error as one line, usually led by the option's name. Rules between
 * options, such as exclusions, are declared with the options, and the merge relies on them.
 */
#include "Tools/peisim/BootOptions.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "Support/LittleEndian.h"
#include "Support/Text.h"
#include "Tools/peisim/Arguments.h"

namespace peisim {

using support::Expected;
using support::Fail;

namespace {

// The names --ppi takes.
std::vector<std::string> PpiTimingTexts() {
  // Taken from the table that ParsePpiTiming searches, so every name the option accepts can also
  // be parsed.
  std::vector<std::string> names;
  for (const PpiTimingName &timing : PpiTimingNames) names.emplace_back(timing.name);
  return names;
}

// The line that tells where to point GDB, on stderr before the wait, and
// one for each image GDB will not be told of. A module with no symbol file
// (a volume's PEIM, in no file of its own) gets a GDB command with none,
// and words that say why.
void AnnounceGdb(unsigned wait, uint16_t port, const std::string &symbolFile, const std::string &module,
                 const std::vector<std::string> &unlisted) {
  const std::string where = "127.0.0.1:" + std::to_string(port);
  if (symbolFile.empty()) {
    std::fprintf(stderr, "peisim: waiting %u s for GDB on %s: gdb -ex 'target remote %s' (no symbols: the PEIM %s "
                 "lies inside the volume, in no file of its own, and no debug file beside the volume describes it)\n",
                 wait, where.c_str(), where.c_str(), support::Printable(module, support::LineBreaks::Escape).c_str());
  } else {
    std::fprintf(stderr, "peisim: waiting %u s for GDB on %s: gdb %s -ex 'target remote %s'\n", wait, where.c_str(),
                 support::Printable(symbolFile, support::LineBreaks::Escape).c_str(), where.c_str());
  }
  for (const std::string &path : unlisted) {
    std::fprintf(stderr, "peisim: GDB is not told of %s: its library list, XML, holds only UTF-8 text with no "
                 "control character but tab and line breaks\n",
                 support::Printable(path, support::LineBreaks::Escape).c_str());
  }
}

// The platform file's EFIDebug, replaced or removed as the options say.
Expected<std::optional<std::vector<uint8_t>>> EfiDebugFrom(const BootFlags &flags) {
  // Success with an empty optional means "remove the variable"; it is not an error, and the caller
  // must tell the two apart.
  if (flags.noEfiDebug) return std::optional<std::vector<uint8_t>>{};
  if (!flags.debugMask.empty()) {
    auto mask = ParseNumber(flags.debugMask, 32);
    if (!mask) return Fail("--debug-mask: " + mask.error());
    std::vector<uint8_t> bytes;
    // The mask takes the first four bytes, lowest first, then four zeros follow: 0x80000004
    // becomes 04 00 00 80 00 00 00 00.
    support::AppendLe(bytes, *mask, 4);
    support::AppendLe(bytes, 0, 4);
    return std::optional{bytes};
  }
  // Reads efiDebug without a test, so the function may be called only when one of the three
  // EFIDebug options was given. RequestFrom checks that first.
  auto bytes = ParseHexBytes(*flags.efiDebug);
  if (!bytes) return Fail("--efidebug: " + bytes.error());
  return std::optional{*bytes};
}

// Both parts must match, because a UEFI variable is identified by its name together with its
// vendor GUID; the same name under another GUID is a different variable.
bool IsEfiDebug(const sim::Variable &variable) {
  return variable.name == u"EFIDebug" && variable.vendor == sim::DebugLevelVariableGuid;
}

}  // namespace

// The options write into flags during the parse, so flags must outlive it. The handles are
// returned in the order the options are added, which FirstGiven follows. An option that another
// one excludes or needs is kept in a named handle and has to be declared before it.
std::vector<cli::Option> AddBootOptions(cli::Command &command, BootFlags &flags) {
  std::vector<cli::Option> options;
  options.push_back(command
                        .Add("--platform", flags.platform,
                             "platform file (TOML) the image boots on; the options below override it")
                        .ShowDefault());
  const cli::Option image = command
                                .Add("--image", flags.images,
                                     "PE32 image to boot; given again, the images are dispatched in that order on "
                                     "one platform (default: the platform file's, else the shipped image)")
                                .OneValueEach();
  options.push_back(image);
  // Excluding --image means that a volume from --fv never meets images from the command line, so
  // RequestFrom need not choose between them.
  options.push_back(command
                        .Add("--fv", flags.volume,
                             "firmware volume whose PEIMs are dispatched in place, at their addresses in the volume, "
                             "with an FV HOB describing the volume")
                        .Excludes(image));
  // Not tied to --fv by a Needs rule, because it may also move the volume of the platform file.
  // Whether there is a volume at all is known only in RequestFrom, which checks it.
  options.push_back(command.Add("--fv-address", flags.volumeAddress,
                                "flash address of the volume's first byte: --fv's, or the platform file's one "
                                "[[volume]] (default: the file's address, else 0xfff00000); its images run in place "
                                "and are not moved, so it is the address the volume was built for (fvtool build "
                                "--address)"));
  const cli::Option efiDebug = command.Add("--efidebug", flags.efiDebug,
                                           "the EFIDebug variable's bytes in stored order, as hex digits (the mask is "
                                           "little-endian: 4f000080... is 0x8000004f; default: the platform file's)");
  options.push_back(efiDebug);
  const cli::Option debugMask = command
                                    .Add("--debug-mask", flags.debugMask,
                                         "the mask as a number (e.g. 0x80000004): EFIDebug holds it little-endian, "
                                         "then 4 zero bytes")
                                    .Excludes(efiDebug);
  options.push_back(debugMask);
  // With these two exclusions and the one on --debug-mask, at most one of the three EFIDebug
  // options gets through, so the order in which EfiDebugFrom tests them decides nothing.
  options.push_back(command.Flag("--no-efidebug", flags.noEfiDebug, "boot without an EFIDebug variable")
                        .Excludes(efiDebug)
                        .Excludes(debugMask));
  options.push_back(command
                        .Add("--ppi", flags.ppi,
                             "when the read-only variable PPI is installed (default: the platform file's)")
                        .OneOf(PpiTimingTexts()));
  options.push_back(command
                        .Add("--fire", flags.fire,
                             "how often the notification fires (the PPI is reinstalled; default: the platform "
                             "file's)")
                        .Range(1u, MaxFirings));
  // Kept as text and parsed in RequestFrom. The names in the help come from the list
  // ParseInjection checks against, so a service added there shows up here as well.
  options.push_back(command.Add("--inject", flags.inject,
                                "SERVICE=STATUS: SERVICE (" + InjectableServiceNames() +
                                    ") answers STATUS (hex or an EFI name)"));
  options.push_back(
      command.Flag("--no-services-pointer", flags.noServicesPointer, "leave the slot below the IDT base empty"));
  options.push_back(command
                        .Add("--undescribed-devices", flags.undescribedDevices,
                             "what a device access the platform does not describe gets: fault (the run ends naming "
                             "it) or all-ones (a read answers all-ones, the trace notes it; default: the platform "
                             "file's)")
                        .OneOf(std::vector<std::string>{"fault", "all-ones"}));
  options.push_back(command.Flag("--trace", flags.trace,
                                 "show every call of the image into the platform, in order, with its arguments, "
                                 "status and call site (a \"calls\" array with --json)"));
  const cli::Option coverage = command.Add("--coverage", flags.coverage,
                                           "write the basic blocks that ran, of every image of the run, to FILE "
                                           "(drcov) and, of each image with the build's debug file beside it, their "
                                           "source lines to FILE.info (lcov)");
  options.push_back(coverage);
  options.push_back(command
                        .Flag("--coverage-append", flags.coverageAppend,
                              "add to the blocks FILE already holds instead of starting afresh")
                        .Needs(coverage));
  // RequestFrom takes a negative port to mean that GDB was not asked for. The range keeps a typed
  // negative number from passing as that, and makes the later cast to 16 bits lossless.
  const cli::Option gdb = command
                              .Add("--gdb", flags.gdbPort,
                                   "serve the run, every image of it, to GDB on 127.0.0.1:PORT (0: any free port, "
                                   "printed) and hold it before the first entry point runs until GDB lets it go")
                              .ValueText("PORT")
                              .Range(0, 65535);
  options.push_back(gdb);
  options.push_back(command.Add("--gdb-wait", flags.gdbWait, "seconds to wait for GDB to connect")
                        .Range(1u, 3600u)
                        .ShowDefault()
                        .Needs(gdb));
  options.push_back(command
                        .Add("--instruction-budget", flags.instructionBudget,
                             "guest instructions the run may execute, all its calls together (default: the "
                             "platform file's)")
                        .Range(uint64_t(1), MaxInstructionBudget));
  options.push_back(command
                        .Add("--time-limit", flags.timeLimit,
                             "seconds of wall-clock time the run may take (default: the platform file's)")
                        .Range(1u, MaxTimeLimitSeconds));
  return options;
}

// Goes by the order in the vector, not by the order typed, and gives null when none was given. The
// result points into the caller's vector, so it must not be used after that vector is gone or
// changed.
const cli::Option *FirstGiven(const std::vector<cli::Option> &options) {
  for (const cli::Option &option : options) {
    if (option.Count() != 0) return &option;
  }
  return nullptr;
}

// Expects flags that passed the parse, since it depends on the exclusions and ranges declared
// there. The platform is only read: its values are copied into the request, and changes are made
// to the copies.
Expected<Request> RequestFrom(const BootFlags &flags, const Platform &platform, const std::string &defaultImage) {
  Request request;
  // The first non-empty source is used whole, never mixed: one --image replaces all the images of
  // the platform file. The list is filled even when the run boots a volume, so request.volume has
  // to be looked at as well.
  request.images = !flags.images.empty()      ? flags.images
                   : !platform.images.empty() ? platform.images
                                              : std::vector{defaultImage};
  if (!flags.volume.empty()) {
    request.volume = VolumeRequest{flags.volume};
  } else if (flags.images.empty() && !platform.volumes.empty()) {
    // --image or --fv boots instead of the file's volume.
    if (platform.volumes.size() > 1) {
      // Reached only when the file's own volumes would be used. A platform file with two volumes
      // still works with --fv or with --image.
      return Fail(flags.platform + ": " + std::to_string(platform.volumes.size()) +
                  " volumes, and peisim dispatches one: give it with --fv");
    }
    request.volume = platform.volumes.front();
  }
  // --fv-address moves the volume the run boots, the file's as well as
  // --fv's; with none to move it would be silently ignored.
  if (flags.volumeAddress) {
    if (!request.volume) {
      return Fail("--fv-address: the run boots no volume to move: give --fv, or a platform file with one "
                  "[[volume]] and no --image");
    }
    // Limited to 32 bits, so the cast below loses nothing. This comes after the volume is chosen,
    // so a typed address replaces one the platform file gave.
    auto address = ParseNumber(*flags.volumeAddress, 32);
    if (!address) return Fail("--fv-address: " + address.error());
    request.volume->address = uint32_t(*address);
  }
  request.trace = flags.trace;
  request.limits.instructionBudget = flags.instructionBudget.value_or(platform.instructionBudget);
  request.limits.timeLimit = flags.timeLimit ? std::chrono::seconds(*flags.timeLimit) : platform.timeLimit;
  request.limits.memory = platform.memory;
  // An empty file name means that no coverage was asked for, and the request then holds none.
  if (!flags.coverage.empty()) request.coverage = CoverageRequest{flags.coverage, flags.coverageAppend};
  request.inputs = platform.files;
  if (flags.gdbPort >= 0) {
    // Copied so that the callback below holds its own value and does not depend on flags, which
    // may be gone when it is called.
    const unsigned wait = flags.gdbWait;
    // The callback gets the port as an argument and does not use flags.gdbPort: with --gdb 0 the
    // real port is known only once one has been picked.
    request.gdb = GdbRequest{uint16_t(flags.gdbPort), std::chrono::seconds(wait),
                             [wait](uint16_t port, const std::string &file, const std::string &module,
                                    const std::vector<std::string> &unlisted) {
                               AnnounceGdb(wait, port, file, module, unlisted);
                             }};
  }
  sim::BootOptions &boot = request.boot;
  // The store holds the file's variables in its order; an option on
  // EFIDebug replaces it there, or adds it first, or removes it.
  boot.efiDebug = {std::nullopt};
  boot.variables = platform.variables;
  // When none of the three options was given, the platform file's EFIDebug stays as it is. The
  // test also guards EfiDebugFrom, which needs one of them.
  if (flags.noEfiDebug || !flags.debugMask.empty() || flags.efiDebug) {
    SUPPORT_TRY_ASSIGN(const std::optional<std::vector<uint8_t>> efiDebug, EfiDebugFrom(flags));
    auto found = std::find_if(boot.variables.begin(), boot.variables.end(), IsEfiDebug);
    if (!efiDebug) {
      // Erasing at end() is undefined, so a store without the variable is left alone;
      // --no-efidebug is then already met.
      if (found != boot.variables.end()) boot.variables.erase(found);
    } else if (found != boot.variables.end()) {
      // Only the bytes change: the variable keeps its place in the store and the other fields the
      // platform file gave it.
      found->data = *efiDebug;
    } else {
      boot.variables.insert(boot.variables.begin(), sim::Variable{u"EFIDebug", sim::DebugLevelVariableGuid, 0x7, *efiDebug});
    }
  }
  boot.ppi = platform.variablePpi;
  if (flags.ppi) {
    SUPPORT_TRY_ASSIGN(boot.ppi, ParsePpiTiming(*flags.ppi));
  }
  boot.fire = flags.fire.value_or(platform.fire);
  boot.bootMode = platform.bootMode;
  boot.hobMemorySize = platform.hobMemorySize;
  boot.resources = platform.resources;
  boot.devices = platform.devices;
  if (flags.undescribedDevices) {
    // Overrides this one setting; the devices copied from the platform file stay in force.
    SUPPORT_TRY_ASSIGN(boot.devices.undescribed, peisim::ParseUndescribed(*flags.undescribedDevices));
  }
  boot.ppis = platform.ppis;
  boot.memoryInstall = platform.memoryInstall;
  // The option is worded as a negative and the boot setting as a positive, hence the inversion.
  boot.servicesPointer = !flags.noServicesPointer;
  boot.inject = platform.inject;  // an option's injection comes later and wins for its service
  // Appended in the order typed, so of two --inject options for one service the later one stands
  // last in the list. The first text that cannot be parsed ends the whole request.
  for (const std::string &text : flags.inject) {
    auto injection = ParseInjection(text);
    if (!injection) return Fail("--inject: " + injection.error());
    boot.inject.push_back({injection->first, injection->second});
  }
  return request;
}

// Reads the platform file named in the flags and leaves the merge to the other overload. A
// platform file that cannot be read is therefore reported before any mistake in the option texts
// parsed there.
Expected<Request> RequestFrom(const BootFlags &flags, const std::string &defaultImage) {
  SUPPORT_TRY_ASSIGN(const Platform platform, ReadPlatform(flags.platform));
  return RequestFrom(flags, platform, defaultImage);
}

}  // namespace peisim
