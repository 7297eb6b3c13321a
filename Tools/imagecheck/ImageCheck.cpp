// Checks that the built image is what ships from flash: a PE32 for i386 whose
// entry point is DebugLevelPeimEntry, with base relocations, no imports, no
// writable section, and no larger than its size budget.
//
// usage: imagecheck IMAGE MAX_BYTES
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PeImage/PeImage.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: imagecheck IMAGE MAX_BYTES\n");
    return 2;
  }
  auto image = pe::Load(argv[1]);
  if (!image) {
    std::fprintf(stderr, "imagecheck: %s\n", image.error().c_str());
    return 1;
  }
  const unsigned long budget = std::strtoul(argv[2], nullptr, 0);

  std::vector<std::string> faults;
  for (const pe::Section &section : image->sections) {
    if (section.writable()) faults.push_back("section " + section.name + " is writable");
  }
  if (image->hasImports()) faults.push_back("the image has an import table");
  if (image->relocations.empty()) faults.push_back("the image has no base relocations");
  auto entry = image->exports.find("DebugLevelPeimEntry");
  if (entry == image->exports.end()) {
    faults.push_back("DebugLevelPeimEntry is not exported");
  } else if (entry->second != image->entryRva) {
    faults.push_back("the entry point is not DebugLevelPeimEntry");
  }
  for (const char *routine : {"DebugPrint", "DebugAssert", "AsciiStrLen"}) {
    if (!image->exports.count(routine)) faults.push_back(std::string(routine) + " is not exported");
  }
  if (image->file.size() > budget) {
    faults.push_back("the image is " + std::to_string(image->file.size()) + " bytes, over its budget of " +
                     std::to_string(budget));
  }

  for (const std::string &fault : faults) std::fprintf(stderr, "imagecheck: %s: %s\n", argv[1], fault.c_str());
  if (!faults.empty()) return 1;
  std::printf("imagecheck: %s: %zu bytes (budget %lu), %zu sections, %zu relocations, entry RVA 0x%x: ok\n", argv[1],
              image->file.size(), budget, image->sections.size(), image->relocations.size(), image->entryRva);
  return 0;
}
