// One peisim run: boot the image on the emulated platform, optionally call
// one of its library routines, and collect what it handed on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Diagnostics/FaultReport.h"
#include "Emulator/EmulatedEngine.h"
#include "Diagnostics/ServiceTrace.h"
#include "SimPlatform/Boot.h"
#include "SimPlatform/LibraryCall.h"
#include "Support/Expected.h"
#include "Tools/peisim/Dispatcher.h"

namespace peisim {

// Where to write the coverage of the run: drcov at path (each image of the
// run a module), and the lcov tracefile at path + ".info" when an image has
// its debug file.
struct CoverageRequest {
  std::string path;
  bool append = false;  // add to the blocks path already holds
};

// Serve the run to GDB: listen on 127.0.0.1:port (0: any free port), wait
// at most wait for the debugger, and hold the machine for it before the
// entry point's first instruction.
struct GdbRequest {
  uint16_t port = 0;
  std::chrono::seconds wait{60};
  // Told, before the wait, the port listened on, the file GDB best reads
  // the module's symbols from (the debug file beside the image, else the
  // image; empty for a volume's PEIM that no debug file describes, as it
  // lies in no file of its own), the module's name, and the symbol files
  // of other images that GDB's library list cannot name.
  std::function<void(uint16_t port, const std::string &symbolFile, const std::string &module,
                     const std::vector<std::string> &unlisted)>
      listening;
};

// Boot the PEIM of a firmware volume in place: the volume file at path,
// its first byte at address in flash.
struct VolumeRequest {
  std::string path;
  uint32_t address = 0xfff00000;
};

// A file the run reads besides its images, their debug files and the
// volume: the platform file, a variable's data file. The coverage must not
// be written over one.
struct InputFile {
  std::string path;
  std::string what;  // as a refusal names it, e.g. "the platform file"
};

struct Request {
  // The image files, dispatched in order on one platform; the first that
  // exports a library routine (else the first) is the one a library call
  // goes to. Coverage and GDB follow every image.
  std::vector<std::string> images;
  std::optional<VolumeRequest> volume;  // instead of the images
  sim::BootOptions boot;
  emu::EmulatorOptions limits;  // the run's instruction budget, time limit and memory layout
  std::optional<sim::LibraryCall> call;
  bool trace = false;  // keep the trace of the run's service calls
  std::optional<CoverageRequest> coverage;
  std::optional<GdbRequest> gdb;
  std::vector<InputFile> inputs;
};

// What ran: blocks (earlier runs' included), and the source lines and
// functions they hold (none without line information).
struct CoverageFigures {
  size_t blocks = 0;
  size_t linesRun = 0, linesWithCode = 0;
  size_t functionsRun = 0, functions = 0;
};

struct CoverageSummary {
  CoverageFigures total;  // a source line or function that several images share counts once
  std::string drcov;      // the files written
  std::string lcov;       // empty without line information
  // Each image's, by its name in the report, the debug file its lines come
  // from (empty: it has none), or why the one beside it was not used.
  struct Image {
    std::string name;
    std::string debugFile;
    CoverageFigures figures;
    std::string unusable;
  };
  std::vector<Image> images;  // a run of several images only
  std::string unusable;       // a run of one image: why its debug file was not used
};

struct DecodedStatusCode {
  support::StatusCodeRecord record;
  std::string text;  // decoded when it was reported, while its pointers were valid
  std::optional<uint32_t> mask;  // the mask DebugPrint looked up before it, when it did
};

// Why a DebugPrint call sent no debug message, in the order the routine
// decides: a null format, the level outside the mask it read, a format too
// long for the record, an argument list past the record's room.
struct NotSent {
  enum class Reason { NullFormat, Masked, FormatTooLong, ArgumentsOverflow, Other };
  Reason reason = Reason::Other;
  uint32_t level = 0;
  uint32_t mask = 0;         // as DebugPrint read it during the call
  size_t formatLength = 0;   // characters before the format's NUL
  std::string text;          // one line, e.g. "level 0x00000100 is not in mask 0x8000004F"
};

// The name JSON gives the reason, e.g. "masked".
std::string_view NotSentName(NotSent::Reason reason);

// What the dispatcher of a volume or of several images did: its PEIMs'
// names (the images' paths), by index, and its passes.
struct VolumeDispatch {
  std::vector<std::string> names;
  DispatchRecord record;
};

struct Report {
  std::optional<uint32_t> entry;  // empty when the entry point faulted (or, from a volume, never ran)
  std::optional<VolumeDispatch> dispatch;  // a volume's runs and runs of several images only
  std::vector<std::optional<uint32_t>> notifications;
  std::vector<std::vector<uint8_t>> hobs;  // every HOB after the PHIT but the end of the list
  std::vector<DecodedStatusCode> statusCodes;
  std::optional<diagnostics::FaultDetails> fault;  // what a debugger would show of the guest's fault
  uint32_t stackPeakBytes = 0;
  uint64_t instructions = 0;
  std::optional<std::vector<diagnostics::TraceEvent>> trace;  // when the request asked for it
  size_t traceDropped = 0;                                 // events past the trace's bound
  std::string symbols;  // where the names of the trace and the fault report come from
  std::optional<CoverageSummary> coverage;
  std::optional<NotSent> notSent;  // a DebugPrint call that sent no message
  // A run of several images: which one made each HOB and status code, and
  // the one running when the run stopped, by index into dispatch's names;
  // empty where none ran or it is not known (no HOB is put down to an image
  // once the guest has rewritten the list).
  std::vector<std::optional<size_t>> hobImages;
  std::vector<std::optional<size_t>> statusCodeImages;
  std::optional<size_t> faultImage;
};

// An error when the image cannot be loaded or the request cannot be set up
// (no debugger came, among others); a guest fault is part of the report.
support::Expected<Report> Run(const Request &request);

}  // namespace peisim
