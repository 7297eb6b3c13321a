// Completes the build's debug file, which lld-link writes with DWARF but
// without what a debugger also needs:
//
//   debugfile frames IMAGE LINKED_DEBUG_FILE OUTPUT_OBJECT
//     writes the call-frame information of the image's routines as a COFF
//     object holding one .debug_frame section, for the final link of the
//     debug file. The routines and their extents come from a first link of
//     the debug file (its COFF symbols); their code and addresses from the
//     image itself.
//   debugfile names DEBUG_FILE
//     gives the linked debug file's symbols their source names, and its
//     code-less units the range of their variables, in place; and drops
//     the location list entries that would show a UINT64 with another
//     register's high word (see UseSourceNames).
#include <algorithm>
#include <cstdio>
#include <fstream>

#include "Diagnostics/CallFrames.h"
#include "Diagnostics/DwarfReader.h"
#include "PeImage/PeImage.h"
#include "Support/File.h"
#include "Tools/CommandLine/CommandLine.h"
#include "Tools/debugfile/CoffObject.h"
#include "Tools/debugfile/SourceNames.h"

namespace {

using support::Fail;

// Each function of the linked file, at its address in the image: from its
// symbol to the next symbol of its section, or to the section's end.
support::Expected<std::vector<diagnostics::RoutineRange>> Routines(const pe::Image &image, const pe::Image &linked,
                                                                  const std::string &linkedPath) {
  const auto contents = diagnostics::dwarf::Read(linked.file.data(), linked.file.size(), linkedPath);
  if (!contents.error.empty()) return Fail(contents.error);
  const pe::Section *code = linked.section(".text");
  const pe::Section *imageCode = image.section(".text");
  if (code == nullptr || imageCode == nullptr) return Fail("no .text section");
  const uint64_t begin = uint64_t(linked.imageBase) + code->virtualAddress, end = begin + code->virtualSize;
  const uint64_t moved = uint64_t(image.imageBase) + imageCode->virtualAddress;

  std::vector<uint64_t> starts;
  for (const auto &symbol : contents.symbols) {
    if (symbol.address >= begin && symbol.address < end) starts.push_back(symbol.address);
  }
  std::sort(starts.begin(), starts.end());
  std::vector<diagnostics::RoutineRange> routines;
  for (const auto &symbol : contents.symbols) {
    if (!symbol.function || symbol.address < begin || symbol.address >= end) continue;
    const auto next = std::upper_bound(starts.begin(), starts.end(), symbol.address);
    const uint64_t last = next == starts.end() ? end : *next;
    routines.push_back({symbol.name, uint32_t(symbol.address - begin + moved), uint32_t(last - begin + moved)});
  }
  std::sort(routines.begin(), routines.end(), [](const auto &a, const auto &b) { return a.begin < b.begin; });
  if (routines.empty()) return Fail(linkedPath + " names no function");
  return routines;
}

support::Done Write(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  if (!out.flush()) return Fail("cannot write " + path);
  return support::Ok();
}

support::Done Frames(const std::string &imagePath, const std::string &linkedPath, const std::string &outputPath) {
  SUPPORT_TRY_ASSIGN(const pe::Image image, pe::Load(imagePath));
  SUPPORT_TRY_ASSIGN(const pe::Image linked, pe::Load(linkedPath));
  SUPPORT_TRY_ASSIGN(const auto routines, Routines(image, linked, linkedPath));
  const pe::Section &code = *image.section(".text");
  if (uint64_t(code.rawOffset) + code.rawSize > image.file.size()) return Fail(imagePath + ": .text lies past the file");
  const auto bytes = std::span(image.file).subspan(code.rawOffset, std::min(code.rawSize, code.virtualSize));
  // A routine whose stack the analysis cannot follow gets no call-frame
  // information (GDB then guesses from its prologue), and the build says so;
  // the debug file test holds every routine to having it.
  std::vector<diagnostics::RoutineFrames> frames;
  for (const diagnostics::RoutineRange &routine : routines) {
    auto found = diagnostics::FindCallFrames(bytes, image.imageBase + code.virtualAddress, std::span(&routine, 1));
    if (!found) {
      std::fprintf(stderr, "debugfile: warning: no call-frame information for %s\n", found.error().c_str());
      continue;
    }
    frames.insert(frames.end(), found->begin(), found->end());
  }
  return Write(outputPath, debugfile::CoffObject(".debug_frame", diagnostics::EncodeDebugFrame(frames)));
}

support::Done Names(const std::string &path) {
  SUPPORT_TRY_ASSIGN(std::vector<uint8_t> file, support::ReadFile(path, pe::MaxFileSize));
  const auto contents = diagnostics::dwarf::Read(file.data(), file.size(), path);
  if (!contents.error.empty()) return Fail(contents.error);
  if (auto renamed = debugfile::UseSourceNames(file, contents.codeless, contents.narrow); !renamed) {
    return Fail(path + ": " + renamed.error());
  }
  return Write(path, file);
}

int Main(int argc, char **argv) {
  cli::Command app{"Completes the build's debug file: call-frame information and source names.", "debugfile"};
  cli::Setup(app, "");
  app.RequireSubcommands(1, 1);
  std::string image, linked, output, debugFile;
  cli::Command &frames = app.Subcommand("frames", "write the call-frame information of the image's routines as a COFF "
                                              "object holding one .debug_frame section");
  frames.Add("IMAGE", image, "the linked image").Required();
  frames.Add("LINKED_DEBUG_FILE", linked, "a first link of the debug file, whose symbols name the routines")
      .Required();
  frames.Add("OUTPUT_OBJECT", output, "the object to write").Required();
  cli::Command &names = app.Subcommand("names", "give the debug file's symbols their source names, in place");
  names.Add("DEBUG_FILE", debugFile, "the linked debug file").Required();
  const auto badInput = [](const std::string &message) { return cli::BadInput("debugfile", message); };
  if (const auto ended = cli::Parse(app, argc, argv, badInput)) return *ended;
  const support::Done done = frames.Given() ? Frames(image, linked, output) : Names(debugFile);
  return done ? cli::ExitOk : badInput(done.error());
}

}  // namespace

int main(int argc, char **argv) { return Main(argc, argv); }
