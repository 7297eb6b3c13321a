#include "Session.h"

#include <filesystem>
#include <fstream>
#include <memory>

#include "Decoder/Decode.h"
#include "Emulator/EmulatedEngine.h"
#include "GdbStub/Server.h"
#include "Diagnostics/Coverage.h"
#include "Diagnostics/DebugFile.h"
#include "Support/File.h"
#include "PeImage/PeImage.h"
#include "Support/LittleEndian.h"
#include "Support/Text.h"

namespace peisim {
namespace {

using support::Fail;

// UTF-8 as UTF-16 code units with a NUL; bytes that are not UTF-8 become
// U+FFFD.
std::vector<uint8_t> Utf16Bytes(std::string_view text) {
  std::vector<uint8_t> bytes;
  const auto unit = [&](uint32_t value) { support::AppendLe(bytes, value, 2); };
  for (size_t at = 0; at < text.size();) {
    const auto character = support::NextUtf8(text, at);
    const char32_t point = character ? character->point : 0xFFFD;
    if (point >= 0x10000) {
      unit(0xD800 + ((point - 0x10000) >> 10));
      unit(0xDC00 + ((point - 0x10000) & 0x3FF));
    } else {
      unit(point);
    }
    at += character ? character->length : 1;
  }
  unit(0);
  return bytes;
}

// The cdecl argument words; strings are placed in guest memory. Empty when
// the scratch memory is full.
std::optional<std::vector<uint32_t>> ArgumentWords(sim::Foundation &platform,
                                                   const std::vector<GuestArgument> &arguments) {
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
      case GuestArgument::Kind::AsciiString:
      case GuestArgument::Kind::Utf16String: {
        const sim::GuestAddress at = argument.kind == GuestArgument::Kind::AsciiString
                                         ? sim::PlaceString(platform, argument.text)
                                         : platform.Place(Utf16Bytes(argument.text));
        if (at == 0) return std::nullopt;
        words.push_back(at);
        break;
      }
    }
  }
  return words;
}

support::Expected<std::vector<uint32_t>> CallWords(sim::Foundation &platform, const LibraryCall &call) {
  const sim::GuestAddress text = sim::PlaceString(platform, call.text);
  if (text == 0) return Fail("the strings do not fit in the platform's scratch memory");
  if (call.routine == sim::Routine::DebugAssert) {
    const sim::GuestAddress expression = sim::PlaceString(platform, call.expression);
    if (expression == 0) return Fail("the strings do not fit in the platform's scratch memory");
    return std::vector<uint32_t>{text, call.line, expression};
  }
  auto arguments = ArgumentWords(platform, call.arguments);
  if (!arguments) return Fail("the arguments do not fit in the platform's scratch memory");
  std::vector<uint32_t> words{call.level, text};
  words.insert(words.end(), arguments->begin(), arguments->end());
  return words;
}

// Largest coverage file read back to append to.
constexpr uint64_t MaxCoverageFileBytes = 64 << 20;

support::Done WriteFile(const std::string &path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), std::streamsize(bytes.size()));
  file.close();
  if (!file) return Fail(path + ": cannot be written");
  return support::Ok();
}

// Adds what an earlier run left in the file, when asked to append and the
// file is there.
support::Done ReadEarlierCoverage(const CoverageRequest &request, const pe::Image &image,
                                  diagnostics::BlockCoverage &coverage) {
  std::error_code error;
  if (!request.append || !std::filesystem::exists(request.path, error)) return support::Ok();
  SUPPORT_TRY_ASSIGN(const std::vector<uint8_t> bytes, support::ReadFile(request.path, MaxCoverageFileBytes));
  auto blocks = diagnostics::ReadDrcov(bytes, image.sizeOfImage);
  if (!blocks) return Fail(request.path + ": " + blocks.error());
  for (const diagnostics::Block &block : *blocks) coverage.Add(block);
  return support::Ok();
}

support::Expected<CoverageSummary> WriteCoverage(const CoverageRequest &request, const std::string &imagePath,
                                                 const pe::Image &image, uint32_t loadBase,
                                                 const diagnostics::BlockCoverage &coverage,
                                                 const diagnostics::ImageSymbols &symbols,
                                                 const diagnostics::SymbolTable &names) {
  CoverageSummary summary;
  summary.blocks = coverage.Blocks().size();
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(imagePath, error);
  const diagnostics::DrcovModule module{error ? imagePath : absolute.string(), loadBase, image.sizeOfImage,
                                    image.entryRva};
  SUPPORT_TRY(WriteFile(request.path, diagnostics::DrcovFile(module, coverage.Blocks())));
  summary.drcov = request.path;
  if (symbols.lines.ranges.empty()) return summary;
  const diagnostics::SourceCoverage source = diagnostics::MapToSource(coverage.Blocks(), symbols.lines, names);
  summary.lcov = request.path + ".info";
  SUPPORT_TRY(WriteFile(summary.lcov, diagnostics::LcovTracefile(source, "peisim")));
  summary.linesRun = source.LinesRun();
  summary.linesWithCode = source.LinesWithCode();
  summary.functions = source.functions.size();
  for (const auto &function : source.functions) summary.functionsRun += function.ran ? 1 : 0;
  return summary;
}

// A server that GDB has connected to, attached to the engine.
support::Expected<std::unique_ptr<gdb::Server>> ServeToGdb(const GdbRequest &request, emu::EmulatedEngine &engine,
                                                           const pe::Image &image, const std::string &symbolFile) {
  SUPPORT_TRY_ASSIGN(std::unique_ptr<gdb::Server> server,
                     gdb::Server::Listen(request.port, engine.LoadBase() - image.imageBase));
  if (request.listening) request.listening(server->Port(), symbolFile);
  SUPPORT_TRY(server->Accept(request.wait));
  SUPPORT_TRY(engine.AttachDebugger(*server));
  return server;
}

}  // namespace

support::Expected<Report> Run(const Request &request) {
  SUPPORT_TRY_ASSIGN(const pe::Image image, pe::Load(request.imagePath));
  SUPPORT_TRY_ASSIGN(const std::unique_ptr<emu::EmulatedEngine> created, emu::EmulatedEngine::Create(image, request.limits));
  emu::EmulatedEngine &engine = *created;
  sim::Foundation &platform = engine.Platform();
  if (request.call && engine.RoutineAddress(request.call->routine) == 0) {
    return Fail(request.imagePath + ": the image does not export " + std::string(sim::ExportName(request.call->routine)));
  }

  const diagnostics::ImageSymbols symbols = diagnostics::SymbolsFor(request.imagePath, image);
  const diagnostics::LoadedImage loaded(image, engine.LoadBase(), symbols.symbols);
  std::optional<diagnostics::ServiceTrace> trace;
  if (request.trace) {
    trace.emplace(platform, loaded, engine.EntryPoint());
    engine.AddObserver(*trace);
  }
  diagnostics::BlockCoverage coverage(engine.LoadBase(), image.sizeOfImage);
  if (request.coverage) {
    SUPPORT_TRY(ReadEarlierCoverage(*request.coverage, image, coverage));
    engine.AddObserver(coverage);
  }

  std::unique_ptr<gdb::Server> debugger;
  if (request.gdb) {
    const std::string symbolFile =
        symbols.lines.ranges.empty() ? request.imagePath : diagnostics::DebugFilePath(request.imagePath);
    SUPPORT_TRY_ASSIGN(debugger, ServeToGdb(*request.gdb, engine, image, symbolFile));
  }

  Report report;
  report.symbols = symbols.note;
  std::vector<std::string> texts;
  platform.onStatusCode = [&](const sim::StatusCodeRecord &record) {
    texts.push_back(decoder::Decode(record, &platform.Memory()));
  };

  report.entry = sim::Boot(engine, request.boot);
  if (request.call && !platform.Halted()) {
    SUPPORT_TRY_ASSIGN(const std::vector<uint32_t> words, CallWords(platform, *request.call));
    platform.CallGuest(engine.RoutineAddress(request.call->routine), words);
  }

  if (debugger) debugger->Finished(engine.LastFault());

  for (const auto &notification : platform.Notifications()) report.notifications.push_back(notification.status);
  const auto hobs = platform.Hobs();
  for (size_t index = 1; index < hobs.size(); ++index) {
    const bool end = hobs[index].size() >= 2 && hobs[index][0] == 0xFF && hobs[index][1] == 0xFF;
    if (!end) report.hobs.push_back(hobs[index]);
  }
  for (size_t index = 0; index < platform.StatusCodes().size(); ++index) {
    report.statusCodes.push_back({platform.StatusCodes()[index], index < texts.size() ? texts[index] : ""});
  }
  if (const auto fault = engine.LastFault()) {
    report.fault = diagnostics::Examine(*fault, platform.Memory(), loaded);
  }
  if (request.coverage) {
    engine.RemoveObserver(coverage);
    SUPPORT_TRY_ASSIGN(report.coverage, WriteCoverage(*request.coverage, request.imagePath, image, engine.LoadBase(),
                                                      coverage, symbols, loaded.Symbols()));
  }
  if (trace) {
    engine.RemoveObserver(*trace);
    report.trace = trace->Events();
    report.traceDropped = trace->Dropped();
  }
  report.stackPeakBytes = engine.StackPeakBytes();
  report.instructions = engine.Instructions();
  return report;
}

}  // namespace peisim
