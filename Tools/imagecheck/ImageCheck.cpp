// Checks the built image against the rules for what ships from flash.
//
// usage: imagecheck IMAGE MAX_BYTES
#include <cstdio>
#include <cstdlib>

#include <string>
#include <string_view>

#include "ImageRules.h"
#include "Support/Text.h"

namespace {

constexpr const char *Help =
    "Checks a PE32 image against the rules for a PEIM that runs in place from flash.\n"
    "Usage: imagecheck IMAGE MAX_BYTES\n"
    "\n"
    "Positionals:\n"
    "  IMAGE                       the PE32 image to check\n"
    "  MAX_BYTES                   its size budget in bytes, decimal or 0x hex\n"
    "\n"
    "Options:\n"
    "  -h,--help                   Print this help message and exit\n"
    "\n"
    "Rules: IA-32 PE32; no writable section; each section at the file offset of its RVA (it runs where it\n"
    "lies); no imports; base relocations kept; the image's routines exported and its entry point; at most\n"
    "MAX_BYTES bytes.\n"
    "Each broken rule is one line on stderr.\n"
    "\n"
    "Exit status: 0 when the image keeps every rule, 1 when it breaks one or cannot be read, 2 for bad arguments.\n";

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(Help, stdout);
    return 0;
  }
  char *end = nullptr;
  const unsigned long budget = argc == 3 ? std::strtoul(argv[2], &end, 0) : 0;
  if (argc != 3 || *argv[2] == '\0' || *end != '\0') {
    std::fprintf(stderr, "usage: imagecheck IMAGE MAX_BYTES\n");
    return 2;
  }
  const auto image = pe::Load(argv[1]);
  if (!image) {
    std::fprintf(stderr, "imagecheck: %s\n", image.error().c_str());
    return 1;
  }
  const std::string path = support::Printable(argv[1], support::LineBreaks::Escape);
  const auto broken = imagecheck::BrokenRules(*image, budget);
  for (const std::string &rule : broken) std::fprintf(stderr, "imagecheck: %s: %s\n", path.c_str(), rule.c_str());
  if (!broken.empty()) return 1;
  std::printf("imagecheck: %s: %zu bytes (budget %lu), %zu sections, %zu relocations, entry RVA 0x%x: ok\n", path.c_str(),
              image->file.size(), budget, image->sections.size(), image->relocations.size(), image->entryRva);
  return 0;
}
