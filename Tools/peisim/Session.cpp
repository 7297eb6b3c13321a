#include "Tools/peisim/Session.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <utility>

#include "Decoder/Decode.h"
#include "Emulator/EmulatedEngine.h"
#include "GdbStub/Server.h"
#include "Diagnostics/Coverage.h"
#include "Diagnostics/DebugFile.h"
#include "Support/EfiStatus.h"
#include "Support/File.h"
#include "Support/HexText.h"
#include "PeImage/PeImage.h"
#include "Emulator/MemoryMap.h"
#include "Tools/peisim/ImageWatch.h"
#include "Support/Text.h"
#include "Tools/peisim/Volume.h"

namespace peisim {
namespace {

using support::Fail;

// Largest coverage file read back to append to.
constexpr uint64_t MaxCoverageFileBytes = 64 << 20;

support::Done WriteFile(const std::string &path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), std::streamsize(bytes.size()));
  file.close();
  if (!file) return Fail(support::Quote(path, 120) + ": cannot be written");
  return support::Ok();
}

std::string AbsolutePath(const std::string &path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.string();
}

// One image of the run as coverage and GDB follow it.
struct RunImage {
  std::string name;        // as the report names it
  std::string modulePath;  // as the drcov module table names it
  std::string debugFile;   // where its source lines come from; empty without them
  // The file GDB reads its symbols from: its debug file, else the image's;
  // empty for a PEIM inside a volume that no debug file describes, which
  // lies in no file of its own.
  std::string symbolFile;
  const pe::Image *image = nullptr;
  uint32_t loadBase = 0;
  const diagnostics::ImageSymbols *symbols = nullptr;
};

std::vector<diagnostics::DrcovModule> Modules(const std::vector<RunImage> &images) {
  std::vector<diagnostics::DrcovModule> modules;
  for (const RunImage &image : images) {
    modules.push_back({image.modulePath, image.loadBase, image.image->sizeOfImage, image.image->entryRva});
  }
  return modules;
}

// Adds what an earlier run left in the file, when asked to append and the
// file is there.
support::Done ReadEarlierCoverage(const CoverageRequest &request, const std::vector<RunImage> &images,
                                  diagnostics::BlockCoverage &coverage) {
  std::error_code error;
  if (!request.append || !std::filesystem::exists(request.path, error)) return support::Ok();
  SUPPORT_TRY_ASSIGN(const std::vector<uint8_t> bytes, support::ReadFile(request.path, MaxCoverageFileBytes));
  auto blocks = diagnostics::ReadDrcov(bytes, Modules(images));
  // The path quoted and cut, so that a long one leaves room for the reason
  // in the error line.
  if (!blocks) return Fail(support::Quote(request.path, 120) + ": " + blocks.error());
  coverage.Add(std::move(*blocks));
  return support::Ok();
}

CoverageFigures Figures(const diagnostics::SourceCoverage &source, size_t blocks) {
  CoverageFigures figures{blocks, source.LinesRun(), source.LinesWithCode(), 0, source.functions.size()};
  for (const auto &function : source.functions) figures.functionsRun += function.ran ? 1 : 0;
  return figures;
}

// The drcov file of every image's blocks, and the tracefile of the source
// lines of every image that has them.
support::Expected<CoverageSummary> WriteCoverage(const CoverageRequest &request, const std::vector<RunImage> &images,
                                                 diagnostics::BlockCoverage &coverage) {
  CoverageSummary summary;
  summary.total.blocks = coverage.Blocks().size();
  SUPPORT_TRY(WriteFile(request.path, diagnostics::DrcovFile(Modules(images), coverage.Blocks())));
  summary.drcov = request.path;
  std::vector<diagnostics::SourceCoverage> sources;
  for (size_t module = 0; module < images.size(); ++module) {
    const RunImage &image = images[module];
    const std::span<const diagnostics::Block> blocks = coverage.BlocksOf(uint16_t(module));
    CoverageSummary::Image each{image.name, {}, {blocks.size()}, image.symbols->unusable};
    if (!image.symbols->lines.ranges.empty()) {
      sources.push_back(diagnostics::MapToSource(blocks, image.symbols->lines, image.symbols->symbols));
      each.debugFile = image.debugFile;
      each.figures = Figures(sources.back(), blocks.size());
    }
    if (images.size() > 1) summary.images.push_back(std::move(each));
    else summary.unusable = image.symbols->unusable;
  }
  if (sources.empty()) return summary;
  const diagnostics::SourceCoverage source = diagnostics::Merge(sources);
  summary.lcov = request.path + ".info";
  SUPPORT_TRY(WriteFile(summary.lcov, diagnostics::LcovTracefile(source, "peisim")));
  summary.total = Figures(source, summary.total.blocks);
  return summary;
}

// Where GDB finds the images of the run besides the module, each from its
// own file: a volume's other PEIMs lie in none and are not listed. A file
// the list cannot name goes to unlisted instead.
std::vector<gdb::Library> Libraries(const std::vector<RunImage> &images, size_t module,
                                    std::vector<std::string> &unlisted) {
  std::vector<gdb::Library> libraries;
  for (size_t index = 0; index < images.size(); ++index) {
    const RunImage &image = images[index];
    if (index == module || image.symbolFile.empty() || image.image->sections.empty()) continue;
    const std::string path = AbsolutePath(image.symbolFile);
    if (!gdb::Listable(path)) {
      unlisted.push_back(path);
      continue;
    }
    uint32_t lowest = UINT32_MAX;
    for (const pe::Section &section : image.image->sections) lowest = std::min(lowest, section.virtualAddress);
    libraries.push_back({path, image.loadBase + lowest});
  }
  return libraries;
}

// A server that GDB has connected to, attached to the engine: the module
// GDB is told to read, moved by qOffsets from the link base its symbol
// file counts from to where it runs, and the other images as libraries.
support::Expected<std::unique_ptr<gdb::Server>> ServeToGdb(const GdbRequest &request, emu::EmulatedEngine &engine,
                                                           const std::vector<RunImage> &images, size_t module) {
  std::vector<std::string> unlisted;
  const std::vector<gdb::Library> libraries = Libraries(images, module, unlisted);
  const uint32_t relocation = engine.LoadBase() - images.at(module).symbols->linkBase;
  SUPPORT_TRY_ASSIGN(std::unique_ptr<gdb::Server> server, gdb::Server::Listen(request.port, relocation, libraries));
  if (request.listening) {
    request.listening(server->Port(), images.at(module).symbolFile, images.at(module).name, unlisted);
  }
  SUPPORT_TRY(server->Accept(request.wait));
  SUPPORT_TRY(engine.AttachDebugger(*server));
  return server;
}

// What the run handed on: statuses, HOBs and status codes with the text each
// was decoded to when it was reported.
// What was known of each status code when it was reported.
struct Reported {
  std::string text;  // decoded while its pointers were valid
  std::optional<uint32_t> mask;  // the mask DebugPrint looked up before it
};

void Collect(const sim::Foundation &platform, const std::vector<Reported> &reported, Report &report) {
  for (const auto &notification : platform.Notifications()) report.notifications.push_back(notification.status);
  report.hobs = platform.AddedHobs();
  for (size_t index = 0; index < platform.StatusCodes().size(); ++index) {
    const Reported known = index < reported.size() ? reported[index] : Reported{};
    report.statusCodes.push_back({platform.StatusCodes()[index], known.text, known.mask});
  }
}

// The observers a request asks for, attached to the engine for the run.
class Observers {
 public:
  Observers(const Request &request, emu::EmulatedEngine &engine, const std::vector<diagnostics::TracedImage> &images,
            const std::vector<RunImage> &covered)
      : request_(request), engine_(engine), covered_(covered), coverage_(Ranges(covered)) {
    if (request.trace) {
      diagnostics::ServiceTrace::RoutineAddresses routines{};
      for (size_t routine = 0; routine < routines.size(); ++routine) {
        routines[routine] = engine.RoutineAddress(sim::Routine(routine));
      }
      trace_.emplace(engine.Platform(), images, routines);
      engine.AddObserver(*trace_);
    }
  }
  ~Observers() {
    if (trace_) engine_.RemoveObserver(*trace_);
    if (request_.coverage) engine_.RemoveObserver(coverage_);
  }
  Observers(const Observers &) = delete;
  Observers &operator=(const Observers &) = delete;

  diagnostics::ServiceTrace *Trace() { return trace_ ? &*trace_ : nullptr; }

  support::Done StartCoverage() {
    if (!request_.coverage) return support::Ok();
    // Refused before the run, as the image is: the files are written after it.
    for (const std::string &path : {request_.coverage->path, request_.coverage->path + ".info"}) {
      SUPPORT_TRY(support::CheckWritableFile(path));
      SUPPORT_TRY(NotAnInput(path));
    }
    SUPPORT_TRY(ReadEarlierCoverage(*request_.coverage, covered_, coverage_));
    engine_.AddObserver(coverage_);
    return support::Ok();
  }

  // The trace and the coverage the run left, into the report; the coverage
  // files written.
  support::Done AddTo(Report &report) {
    if (request_.coverage) {
      SUPPORT_TRY_ASSIGN(report.coverage, WriteCoverage(*request_.coverage, covered_, coverage_));
    }
    if (trace_) {
      report.trace = trace_->Events();
      report.traceDropped = trace_->Dropped();
    }
    return support::Ok();
  }

 private:
  // Success unless path is a file the run reads, which the coverage
  // would overwrite: an image, a debug file, the volume, the platform file,
  // a variable's data file.
  support::Done NotAnInput(const std::string &path) const {
    std::vector<InputFile> inputs = request_.inputs;
    if (request_.volume) inputs.push_back({request_.volume->path, "the volume"});
    for (const RunImage &image : covered_) {
      inputs.push_back({image.modulePath, "an image"});  // a volume's PEIM: VOLUME:NAME, no file
      inputs.push_back({image.debugFile, "a debug file"});
    }
    for (const auto &[input, what] : inputs) {
      std::error_code error;
      if (!input.empty() && std::filesystem::equivalent(path, input, error)) {
        return Fail("cannot write coverage to " + support::Quote(path, 120) + ": it is " + what + " of this run");
      }
    }
    return support::Ok();
  }

  static std::vector<diagnostics::ImageRange> Ranges(const std::vector<RunImage> &images) {
    std::vector<diagnostics::ImageRange> ranges;
    for (const RunImage &image : images) ranges.push_back({image.loadBase, image.image->sizeOfImage});
    return ranges;
  }

  const Request &request_;
  emu::EmulatedEngine &engine_;
  const std::vector<RunImage> &covered_;
  std::optional<diagnostics::ServiceTrace> trace_;
  diagnostics::BlockCoverage coverage_;
};

// The dispatcher's step, in the trace: a PEIM by its name, and by its
// file's name and FileHandle as it is dispatched (an image alone lies in no
// file).
void Tell(diagnostics::ServiceTrace &trace, const DispatchNote &note, const std::vector<Peim> &peims) {
  const Peim &peim = peims.at(note.peim);
  switch (note.kind) {
    case DispatchNote::Kind::Pass:
      trace.OnPass(note.pass);
      break;
    case DispatchNote::Kind::Dispatch:
      trace.OnDispatch(note.pass, peim.name, peim.guid == support::Guid{} ? std::nullopt : std::optional(peim.guid),
                       peim.fileHandle, peim.loadBase + peim.image.entryRva);
      break;
    case DispatchNote::Kind::Waiting:
      trace.OnWaiting(note.pass, peim.name, note.falseTerm);
      break;
  }
}

// The mask DebugPrint reads for itself, as it reads it: each lookup starts
// from the default mask when it locates the read-only variable PPI, and a
// GetVariable that does not fail sets the mask to the first 4 bytes of its
// buffer. It watches the engine for as long as it lives.
class MaskWatch final : public emu::RunObserver {
 public:
  static constexpr uint32_t DefaultMask = 0xC000004F;

  explicit MaskWatch(emu::EmulatedEngine &engine) : engine_(engine), memory_(engine.Platform().Memory()) {
    engine.AddObserver(*this);
  }
  ~MaskWatch() override { engine_.RemoveObserver(*this); }
  MaskWatch(const MaskWatch &) = delete;
  MaskWatch &operator=(const MaskWatch &) = delete;
  void OnServiceCall(sim::Service service, uint32_t, std::span<const uint32_t> arguments) override {
    if (arguments.size() < sim::ArgumentWords(service)) return;
    if (service == sim::Service::GetVariable) data_ = arguments[5];
    if (service == sim::Service::LocatePpi && LocatesVariablePpi(arguments[1])) {
      mask_ = DefaultMask;
      lookedUp_ = true;
    }
  }
  void OnServiceReturn(sim::Service service, uint32_t status) override {
    if (service != sim::Service::GetVariable || support::efi::IsError(status)) return;
    if (const auto word = support::ReadWord(memory_, data_)) mask_ = *word;
  }
  // A library call starts: DebugPrint begins from the default mask.
  void StartCall() { mask_ = DefaultMask; }
  uint32_t Mask() const { return mask_; }
  // At a status code: the mask looked up since the last one, if any was.
  std::optional<uint32_t> TakeLookedUp() {
    const bool lookedUp = std::exchange(lookedUp_, false);
    return lookedUp ? std::optional(mask_) : std::nullopt;
  }

 private:
  bool LocatesVariablePpi(uint32_t guidAddress) const {
    support::Guid guid;
    return memory_.Read(guidAddress, guid.data(), uint32_t(guid.size())) && guid == support::ReadOnlyVariable2PpiGuid;
  }

  emu::EmulatedEngine &engine_;
  const support::GuestMemory &memory_;
  uint32_t data_ = 0;
  uint32_t mask_ = DefaultMask;
  bool lookedUp_ = false;
};

// Longest format a debug message record holds.
constexpr size_t MaxFormatLength = 103;

bool IsDebugMessage(const sim::StatusCodeRecord &record) {
  const auto extended = decoder::SplitStatusCodeData(record.data);
  return extended && extended->type == support::StatusCodeDataTypeDebugGuid;
}

// Why the DebugPrint call, whose status codes are those from first on, sent
// no message; none when it sent one.
std::optional<NotSent> WhyNotSent(const sim::LibraryCall &call, uint32_t mask,
                                  std::span<const sim::StatusCodeRecord> codes, std::span<const Reported> reported) {
  if (std::any_of(codes.begin(), codes.end(), IsDebugMessage)) return std::nullopt;
  NotSent why;
  why.level = call.level;
  why.mask = mask;
  if (!call.text) {
    why.reason = NotSent::Reason::NullFormat;
    why.text = "the format is a null pointer";
    return why;
  }
  why.formatLength = std::min(call.text->find('\0'), call.text->size());
  if ((call.level & mask) == 0) {
    why.reason = NotSent::Reason::Masked;
    why.text = "level " + support::Hex32(call.level, support::HexCase::Upper) + " is not in mask " + support::Hex32(mask, support::HexCase::Upper);
  } else if (why.formatLength > MaxFormatLength) {
    why.reason = NotSent::Reason::FormatTooLong;
    why.text = "the format is " + std::to_string(why.formatLength) + " characters, over the " +
               std::to_string(MaxFormatLength) + " a record holds";
  } else if (const auto assertion = std::find_if(codes.begin(), codes.end(),
                                                 [](const sim::StatusCodeRecord &record) {
                                                   return decoder::IsAssertionCode(record.type, record.value);
                                                 });
             assertion != codes.end()) {
    why.reason = NotSent::Reason::ArgumentsOverflow;
    const size_t index = size_t(assertion - codes.begin());
    why.text = "the arguments overflow the record's " + std::to_string(decoder::DebugArgumentsSize) + " bytes" +
               (index < reported.size() ? " (" + reported[index].text + ")" : "");
  } else {
    why.text = "DebugPrint sent no message";
  }
  return why;
}

// The image and the machine it runs on: the image file in flash, the
// volume's PEIMs in place, or several image files laid out in flash one
// after another, with the boot options that describe the volume.
struct Machine {
  pe::Image image;
  std::unique_ptr<emu::EmulatedEngine> engine;
  sim::BootOptions boot;
  std::vector<Peim> peims;  // what the dispatcher runs: the volume's, or the images; none for one image
  size_t module = 0;        // the PEIM whose image is the engine's
  // Of a volume: the run's image file when the module is that image, else
  // empty (a volume boots with the shipped image as its image, whatever
  // the volume holds).
  std::string moduleFile;
};

// The PEIM the library calls go to: the first that exports one of the
// routines, else the first that can run.
size_t ModuleOf(const std::vector<Peim> &peims) {
  for (size_t index = 0; index < peims.size(); ++index) {
    for (const sim::RoutineInfo &row : sim::RoutineTable) {
      if (peims[index].image.exports.contains(std::string(row.exportName))) return index;
    }
  }
  for (size_t index = 0; index < peims.size(); ++index) {
    if (peims[index].notRunnable.empty()) return index;
  }
  return 0;
}

// Several image files in flash, in the order given, each on a page of its
// own after the one before, fixed up for where it lies. A bare image lies
// in no firmware file: its FileHandle is its load address, which tells the
// images apart (RegisterForShadow) and names no file to the firmware-file
// services.
support::Expected<std::vector<uint8_t>> LayOut(const std::vector<std::string> &paths, std::vector<Peim> &peims) {
  std::vector<uint8_t> flash;
  for (const std::string &path : paths) {
    SUPPORT_TRY_ASSIGN(pe::Image image, pe::Load(path, emu::EmulatedEngine::MaxFileBytes));
    const std::string what = support::Quote(path, 120) + ": ";
    if (image.hasImports()) return Fail(what + "the image imports symbols, which this platform cannot bind");
    const uint32_t offset = emu::map::PageAlign(uint32_t(flash.size()));
    if (uint64_t(offset) + image.sizeOfImage > emu::map::FlashLimit) {
      return Fail(what + "does not fit in the " + std::to_string(emu::map::FlashLimit / 1024) +
                  " KiB flash window after the images before it");
    }
    const uint32_t loadBase = emu::map::FlashBase + offset;
    const std::vector<uint8_t> placed = pe::InPlace(image, loadBase);
    flash.resize(offset, 0);
    flash.insert(flash.end(), placed.begin(), placed.end());
    Peim peim;
    peim.name = path;
    peim.fileHandle = loadBase;
    peim.image = std::move(image);
    peim.loadBase = loadBase;
    peims.push_back(std::move(peim));
  }
  return flash;
}

support::Expected<Machine> Build(const Request &request) {
  Machine machine;
  machine.boot = request.boot;
  if (!request.volume && request.images.size() == 1) {
    SUPPORT_TRY_ASSIGN(machine.image, pe::Load(request.images.front(), emu::EmulatedEngine::MaxFileBytes));
    SUPPORT_TRY_ASSIGN(machine.engine, emu::EmulatedEngine::Create(machine.image, request.limits));
    return machine;
  }
  std::vector<uint8_t> bytes;
  uint32_t base = emu::map::FlashBase;
  if (request.volume) {
    SUPPORT_TRY_ASSIGN(FlashVolume flash, LoadVolume(request.volume->path, request.volume->address));
    if (!request.images.empty() && HoldsImage(flash, flash.peims[ModuleOf(flash.peims)], request.images.front())) {
      machine.moduleFile = request.images.front();
    }
    machine.peims = std::move(flash.peims);
    bytes = std::move(flash.bytes);
    base = flash.address;
    machine.boot.volumes.push_back(Described(flash));
    // The volume's FV HOB must fit the HOB space with the PHIT and the
    // platform's resource HOBs: a PEIM looking for it would find nothing.
    if (const uint64_t needed = sim::HobBytesBeforeDispatch(machine.boot); needed > machine.boot.hobMemorySize) {
      return Fail("the HOB space ('hob_space', " + std::to_string(machine.boot.hobMemorySize) +
                  " bytes) has no room for the FV HOB of the volume at " + support::Hex32(flash.address) + ": the PHIT, " +
                  std::to_string(machine.boot.resources.size()) +
                  " resource descriptor HOBs, the FV HOB and the end of the list take " + std::to_string(needed) +
                  " bytes");
    }
  } else {
    SUPPORT_TRY_ASSIGN(bytes, LayOut(request.images, machine.peims));
  }
  machine.module = ModuleOf(machine.peims);
  const Peim &peim = machine.peims[machine.module];
  machine.image = peim.image;
  SUPPORT_TRY_ASSIGN(machine.engine,
                     emu::EmulatedEngine::Create(machine.image, {bytes, base, peim.loadBase}, request.limits));
  return machine;
}

// The images of the run, each with the symbols that name its addresses:
// one image, or the module among the dispatcher's PEIMs, as the run names
// it; the other PEIMs from their own files (with their debug files), a
// volume's by their exports. A run of one image names its drcov module by
// modulePath; of several, each by its file; a volume's PEIM by the volume
// and its name, but for the one PEIM of a volume whose modulePath is given.
class ImageSet {
 public:
  ImageSet(const Request &request, const Machine &machine, const std::string &name, const std::string &modulePath,
           const diagnostics::LoadedImage &module, const diagnostics::ImageSymbols &moduleSymbols,
           uint32_t moduleEntry) {
    // file: where its debug file lies beside, the image's file on disk or,
    // for the module of a volume, the volume; empty for another PEIM of a
    // volume. A volume is no file GDB reads symbols from.
    const auto add = [&](const std::string &shown, const std::string &drcovPath, const std::string &file,
                         const pe::Image &image, uint32_t loadBase, const diagnostics::ImageSymbols &symbols) {
      const std::string debug = symbols.lines.ranges.empty() ? std::string() : symbols.debugFile;
      const std::string symbolFile = debug.empty() && !request.volume ? file : debug;
      run_.push_back({shown, drcovPath, debug, symbolFile, &image, loadBase, &symbols});
    };
    if (machine.peims.empty()) {
      traced_.push_back({&module, moduleEntry});
      add(name, AbsolutePath(modulePath), name, machine.image, module.LoadBase(), moduleSymbols);
    }
    module_ = machine.module;
    const bool several = machine.peims.size() > 1;
    for (size_t index = 0; index < machine.peims.size(); ++index) {
      const Peim &peim = machine.peims[index];
      const std::string drcovPath = !several && !modulePath.empty() ? AbsolutePath(modulePath)
                                    : request.volume ? AbsolutePath(request.volume->path) + ":" + peim.name
                                                     : AbsolutePath(peim.name);
      if (index == machine.module) {
        traced_.push_back({&module, moduleEntry});
        add(peim.name, drcovPath, name, peim.image, peim.loadBase, moduleSymbols);
        continue;
      }
      symbols_.push_back(request.volume
                             ? diagnostics::ImageSymbols{diagnostics::SymbolTable::FromExports(peim.image), {}, {},
                                                         peim.image.imageBase, {}, {}}
                             : diagnostics::SymbolsFor(peim.name, peim.image));
      others_.emplace_back(peim.image, peim.loadBase, symbols_.back().symbols);
      traced_.push_back({&others_.back(), peim.loadBase + peim.image.entryRva});
      add(peim.name, drcovPath, request.volume ? std::string() : peim.name, peim.image, peim.loadBase, symbols_.back());
    }
  }
  const std::vector<diagnostics::TracedImage> &Traced() const { return traced_; }
  const diagnostics::LoadedImage &At(size_t index) const { return *traced_.at(index).image; }
  // Each image, in the order of Traced.
  const std::vector<RunImage> &Images() const { return run_; }
  // The index of the one library calls go to.
  size_t Module() const { return module_; }

 private:
  std::deque<diagnostics::ImageSymbols> symbols_;
  std::deque<diagnostics::LoadedImage> others_;
  std::vector<diagnostics::TracedImage> traced_;
  std::vector<RunImage> run_;
  size_t module_ = 0;
};

// Where a run of several images puts its HOBs and status codes down to
// the image that made them, as they are made.
struct Attribution {
  explicit Attribution(const std::vector<diagnostics::TracedImage> &images) : watch(images) {}
  ImageWatch watch;
  std::vector<std::optional<size_t>> hobs;  // by HOB appended, the platform's own among them
  std::vector<std::optional<size_t>> statusCodes;
};

}  // namespace

std::string_view NotSentName(NotSent::Reason reason) {
  switch (reason) {
    case NotSent::Reason::NullFormat: return "null-format";
    case NotSent::Reason::Masked: return "masked";
    case NotSent::Reason::FormatTooLong: return "format-too-long";
    case NotSent::Reason::ArgumentsOverflow: return "arguments-overflow";
    case NotSent::Reason::Other: return "other";
  }
  return "other";
}

support::Expected<Report> Run(const Request &request) {
  if (request.images.empty() && !request.volume) return Fail("no image to boot");
  SUPPORT_TRY_ASSIGN(Machine machine, Build(request));
  const pe::Image &image = machine.image;
  emu::EmulatedEngine &engine = *machine.engine;
  const std::string &path = request.volume         ? request.volume->path
                            : machine.peims.empty() ? request.images.front()
                                                    : machine.peims[machine.module].name;
  // The coverage of a volume's one PEIM names the image file the run was
  // given when that is the PEIM's image, else the volume and the PEIM.
  const std::string &coveragePath = request.volume ? machine.moduleFile : path;
  sim::Foundation &platform = engine.Platform();
  if (request.call && engine.RoutineAddress(request.call->routine) == 0) {
    return Fail(path + ": the image does not export " + std::string(sim::ExportName(request.call->routine)));
  }

  // A volume's module that is the run's image file, in the form the volume
  // holds it (PE32 or TE) and rebased where it lies, is described by that
  // file's debug file, from the file's link base; any other module by the
  // debug file beside the file it came from (the volume's for a volume).
  std::optional<pe::Image> moduleFile;
  diagnostics::ImageSymbols symbols;
  if (!machine.moduleFile.empty()) {
    if (auto file = pe::Load(machine.moduleFile, emu::EmulatedEngine::MaxFileBytes)) {
      if (auto fromFile = diagnostics::SymbolsFor(machine.moduleFile, *file); !fromFile.lines.ranges.empty()) {
        symbols = std::move(fromFile);
        moduleFile = std::move(*file);
      }
    }
  }
  if (!moduleFile) symbols = diagnostics::SymbolsFor(path, image);
  const diagnostics::LoadedImage loaded(moduleFile ? *moduleFile : image, engine.LoadBase(), symbols.symbols);
  const ImageSet images(request, machine, path, coveragePath, loaded, symbols, engine.EntryPoint());
  Observers observers(request, engine, images.Traced(), images.Images());
  SUPPORT_TRY(observers.StartCoverage());
  std::unique_ptr<gdb::Server> debugger;
  if (request.gdb) {
    SUPPORT_TRY_ASSIGN(debugger, ServeToGdb(*request.gdb, engine, images.Images(), images.Module()));
  }
  MaskWatch mask(engine);
  std::vector<Reported> reported;
  std::optional<Attribution> made;
  if (images.Traced().size() > 1) {
    made.emplace(images.Traced());
    engine.AddObserver(made->watch);
    platform.onHob = [&] { made->hobs.push_back(made->watch.Running()); };
  }
  platform.onStatusCode = [&](const sim::StatusCodeRecord &record) {
    reported.push_back({decoder::Decode(record, &platform.Memory()), mask.TakeLookedUp()});
    if (made) made->statusCodes.push_back(made->watch.Running());
  };

  Report report;
  report.symbols = symbols.note;
  std::optional<Dispatcher> dispatcher;
  std::optional<DispatchTarget> target;
  sim::DispatchStep dispatch;
  if (!machine.peims.empty()) {
    const std::vector<Peim> &peims = machine.peims;
    dispatcher.emplace(peims);
    target = DispatchTarget{
        [&](const support::Guid &guid) { return platform.PpiInstalled(guid); },
        [&](const Peim &peim) { return platform.Dispatch(peim.loadBase + peim.image.entryRva, peim.fileHandle); },
        [&] { return platform.Halted(); },
        [&](const DispatchNote &note) {
          if (observers.Trace() != nullptr) Tell(*observers.Trace(), note, peims);
        }};
    dispatch = [&] {
      dispatcher->Run(*target);
      const DispatchRecord record = dispatcher->Record(*target);
      for (const DispatchPass &pass : record.passes) {
        for (const DispatchedPeim &ran : pass.dispatched) {
          if (ran.peim == machine.module) return ran.status;
        }
      }
      return std::optional<uint32_t>{};
    };
  }
  report.entry = sim::Boot(engine, machine.boot, dispatch);
  if (dispatcher) {
    report.dispatch = VolumeDispatch{{}, dispatcher->Record(*target)};
    for (const Peim &peim : machine.peims) report.dispatch->names.push_back(peim.name);
  }
  if (request.call && !platform.Halted()) {
    SUPPORT_TRY_ASSIGN(const std::vector<uint32_t> words, sim::PlaceCall(platform, *request.call));
    mask.StartCall();
    const size_t first = platform.StatusCodes().size();
    platform.CallGuest(engine.RoutineAddress(request.call->routine), words);
    if (request.call->routine == sim::Routine::DebugPrint && !engine.LastFault()) {
      report.notSent = WhyNotSent(*request.call, mask.Mask(), std::span(platform.StatusCodes()).subspan(first),
                                  std::span(reported).subspan(std::min(first, reported.size())));
    }
  }
  if (debugger) debugger->Finished(engine.LastFault());

  Collect(platform, reported, report);
  std::optional<size_t> stopped;
  if (made) {
    engine.RemoveObserver(made->watch);
    platform.onHob = nullptr;
    // Put down to their images only while the list holds the HOBs as they were made.
    if (made->hobs.size() == report.hobs.size()) report.hobImages = made->hobs;
    report.statusCodeImages = made->statusCodes;
    stopped = made->watch.Stopped();
  }
  if (const auto fault = engine.LastFault()) {
    report.fault = diagnostics::Examine(*fault, platform.Memory(), stopped ? images.At(*stopped) : loaded);
    report.faultImage = stopped;
  }
  SUPPORT_TRY(observers.AddTo(report));
  report.stackPeakBytes = engine.StackPeakBytes();
  report.instructions = engine.Instructions();
  return report;
}

}  // namespace peisim
