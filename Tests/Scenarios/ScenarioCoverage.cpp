// scenario_coverage OUTDIR [IMAGE]: runs the whole scenario table on the
// emulated shipped image (saying so on stderr) and writes which of its blocks ran (OUTDIR/
// scenarios.drcov) and which source lines of the module and the kit ran
// (OUTDIR/scenarios.info, for genhtml); prints the line coverage and every
// line with code that no scenario reaches, with its text.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Emulator/EmulatedEngine.h"
#include "Diagnostics/Coverage.h"
#include "Diagnostics/DebugFile.h"
#include "Tests/Scenarios/Scenarios.h"

namespace {

// Returns the exit code 2, so main can end with "return Fail(...)". The message goes to stderr,
// apart from the coverage report on stdout.
int Fail(const std::string &message) {
  std::fprintf(stderr, "scenario_coverage: %s\n", message.c_str());
  return 2;
}

// Closes before testing the stream, because buffered bytes may reach the disk only then; a failed
// open, write or flush all end as false.
bool Write(const std::string &path, const std::string &bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
  file.close();
  return bool(file);
}

// A source that cannot be opened gives an empty list, not an error: main then lists its line
// numbers without text.
std::vector<std::string> SourceLines(const std::string &path) {
  std::vector<std::string> lines;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3) return Fail("usage: scenario_coverage OUTDIR [IMAGE]");
  const std::string out = argv[1];
  const std::string imagePath = argc == 3 ? argv[2] : DEBUG_LEVEL_PEI_IMAGE;
  auto image = pe::Load(imagePath);
  if (!image) return Fail(image.error());
  auto engine = emu::EmulatedEngine::Create(*image);
  if (!engine) return Fail(engine.error());
  const diagnostics::ImageSymbols symbols = diagnostics::SymbolsFor(imagePath, *image);
  // Without line ranges no block could be mapped to source, so this stops before the long run.
  if (symbols.lines.ranges.empty()) return Fail("no line information: " + symbols.note);

  // One collector stays attached for the whole table, so the blocks of every scenario add up in
  // it.
  diagnostics::BlockCoverage coverage((*engine)->LoadBase(), image->sizeOfImage);
  (*engine)->AddObserver(coverage);
  std::fprintf(stderr, "scenario_coverage: running %zu scenarios on %s\n", scenarios::All().size(), imagePath.c_str());
  // The outcomes are dropped: this tool measures reach and does not check expected results.
  for (const scenarios::Scenario &scenario : scenarios::All()) scenarios::Run(**engine, scenario);
  (*engine)->RemoveObserver(coverage);

  const diagnostics::DrcovModule module{imagePath, (*engine)->LoadBase(), image->sizeOfImage, image->entryRva};
  const diagnostics::SourceCoverage source =
      diagnostics::MapToSource(coverage.BlocksOf(0), symbols.lines, symbols.symbols);
  // The second file is not attempted once the first has failed.
  if (!Write(out + "/scenarios.drcov", diagnostics::DrcovFile(std::span(&module, 1), coverage.Blocks())) ||
      !Write(out + "/scenarios.info", diagnostics::LcovTracefile(source, "scenarios"))) {
    return Fail("cannot write into " + out);
  }

  std::printf("%zu scenarios, %zu blocks; lines run %zu of %zu (%.1f%%)\n", scenarios::All().size(),
              coverage.Blocks().size(), source.LinesRun(), source.LinesWithCode(),
              100.0 * double(source.LinesRun()) / double(source.LinesWithCode()));
  std::printf("lines no scenario reaches:\n");
  for (const diagnostics::SourceCoverage::File &file : source.files) {
    const std::vector<std::string> text = SourceLines(file.path);
    for (const auto &[line, ran] : file.lines) {
      if (ran) continue;
      std::printf("  %s:%u: %s\n", file.path.c_str(), line, line <= text.size() ? text[line - 1].c_str() : "");
    }
  }
  return 0;
}
