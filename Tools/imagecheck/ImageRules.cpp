#include "Tools/imagecheck/ImageRules.h"

#include "SimPlatform/Routines.h"
#include "Support/HexText.h"
#include "Support/Text.h"

namespace imagecheck {

std::vector<std::string> BrokenRules(const pe::Image &image, size_t budgetBytes) {
  std::vector<std::string> broken;
  if (image.machine != pe::MachineI386) broken.push_back("the machine is not i386");
  if (image.magic != pe::MagicPe32) broken.push_back("the optional header is not PE32");
  for (const pe::Section &section : image.sections) {
    // A section name is the file's bytes: shown printable.
    const std::string name = support::Printable(section.name, support::LineBreaks::Escape);
    if (section.writable()) broken.push_back("section " + name + " is writable");
    // Run in place from flash, a section's bytes are at its file offset:
    // they must be where its RVA says, as a loader would have put them.
    if (section.virtualAddress != section.rawOffset) {
      broken.push_back("section " + name + " runs at RVA " + support::Hex32(section.virtualAddress) +
                       " but lies at file offset " + support::Hex32(section.rawOffset));
    }
  }
  if (image.hasImports()) broken.push_back("the image has an import table");
  if (image.relocations.empty()) broken.push_back("the image has no base relocations");
  for (const sim::RoutineInfo &row : sim::RoutineTable) {
    const std::string name(row.exportName);
    const auto exported = image.exports.find(name);
    if (exported == image.exports.end()) {
      broken.push_back(name + " is not exported");
    } else if (row.routine == sim::Routine::EntryPoint && exported->second != image.entryRva) {
      broken.push_back("the entry point is not " + name);
    }
  }
  if (image.file.size() > budgetBytes) {
    broken.push_back("the image is " + std::to_string(image.file.size()) + " bytes, over its budget of " +
                     std::to_string(budgetBytes));
  }
  return broken;
}

}  // namespace imagecheck
