// Checks the built image against the rules for what ships from flash.
//
// usage: imagecheck IMAGE MAX_BYTES
#include <cstdio>
#include <cstdlib>

#include <string>

#include "ImageRules.h"
#include "Support/Text.h"

int main(int argc, char **argv) {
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
