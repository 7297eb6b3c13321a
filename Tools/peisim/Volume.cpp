#include "Tools/peisim/Volume.h"

#include <algorithm>
#include <bit>
#include <optional>
#include <set>

#include "FirmwareVolume/Layout.h"
#include "FirmwareVolume/XipImage.h"
#include "Emulator/EmulatedEngine.h"
#include "Support/File.h"
#include "Support/HexText.h"
#include "Support/Text.h"

namespace peisim {
namespace {

using support::Fail;

// The image in the form the engine, the symbols and the debug-file check
// read: a PE32 image as it lies, a TE image as the PE32 image it came from.
support::Expected<pe::Image> ImageOf(const FlashVolume &flash, const fv::Section &section) {
  const fv::Image &image = *section.image;
  const uint32_t offset = image.address - flash.address;
  return fv::Pe32View(std::span(flash.bytes).subspan(offset, section.dataSize()), image.image);
}

// A file's name: its user-interface section, else its GUID.
std::string NameOf(const fv::File &file) {
  std::string name = support::FormatGuid(file.name);
  fv::ForEachSection(file.sections, [&](const fv::Section &section, unsigned) {
    if (section.type == fv::section_type::UserInterface && section.text) name = *section.text;
  });
  return name;
}

// The line that refuses a volume booted where the platform cannot map it,
// or where one of its images that run in place is not fixed up to run. The
// platform runs an image where it lies and moves none, so the line says
// what boots: a volume built for this address, or this volume at the one
// it was built for, where all its images are fixed up to run (when they
// agree on one the platform maps). Where it was built to lie is read from
// its images' headers, which only its checksums vouch for: a volume whose
// checksums fail is advised nothing, and the check that fails names it.
std::optional<std::string> Misplaced(const FlashVolume &flash) {
  const bool intact = flash.volume.headerChecksum.valid() &&
                      std::all_of(flash.volume.files.begin(), flash.volume.files.end(),
                                  [](const fv::File &file) { return fv::Problems(file).empty(); });
  std::string first;
  std::set<uint32_t> builtFor;
  for (const fv::File &file : flash.volume.files) {
    if (!file.valid() || !fv::ExecutesInPlace(file.type)) continue;
    fv::ForEachSection(file.sections, [&](const fv::Section &section, unsigned) {
      if (!section.image || !section.image->image.notInPlace.empty()) return;
      const fv::Image &image = *section.image;
      builtFor.insert(flash.address + (image.image.imageBase - image.runBase()));
      if (image.rebased() || !first.empty()) return;
      first = (file.type == fv::file_type::Peim ? "PEIM " : "file ") +
              support::Printable(NameOf(file), support::LineBreaks::Escape) + ": its image runs at " +
              support::Hex32(image.runBase()) + " but is fixed up for " + support::Hex32(image.image.imageBase);
    });
  }
  // The volume where it boots, first, as a long line is cut.
  std::string there;
  if (intact && builtFor.size() == 1 && emu::EmulatedEngine::CheckFlash(*builtFor.begin(), flash.bytes.size())) {
    there = "the volume at " + support::Hex32(*builtFor.begin()) + ", as built";
  }
  if (auto mapped = emu::EmulatedEngine::CheckFlash(flash.address, flash.bytes.size()); !mapped) {
    return mapped.error() + (there.empty() ? "" : "; boot " + there);
  }
  if (first.empty() || !intact) return std::nullopt;
  const std::string here = support::Hex32(flash.address);
  const std::string build = "build it for " + here + " (fvtool build --address " + here + ")";
  return first + ", and nothing moves it: " + (there.empty() ? build : "boot " + there + ", or " + build);
}

support::Expected<Peim> PeimOf(const FlashVolume &flash, const fv::File &file) {
  Peim peim;
  peim.guid = file.name;
  peim.name = NameOf(file);
  peim.fileHandle = flash.address + file.offset;
  const fv::Section *imageSection = nullptr;
  const fv::Section *unread = nullptr;
  fv::ForEachSection(file.sections, [&](const fv::Section &section, unsigned) {
    if (section.type == fv::section_type::PeiDepex && section.depex && !peim.depex) peim.depex = section.depex;
    if (section.image && imageSection == nullptr) imageSection = &section;
    if (!section.unread.empty() && unread == nullptr) unread = &section;
  });
  const std::string what = "PEIM " + support::Printable(peim.name, support::LineBreaks::Escape);
  if (imageSection == nullptr) {
    peim.notRunnable = "no PE32 or TE image it can run";
    if (unread != nullptr) {
      peim.notRunnable += ": its EFI_SECTION_" + std::string(fv::SectionTypeName(unread->type)) + " section" +
                          (unread->guid ? " " + support::FormatGuid(*unread->guid) : "") + " (" + unread->unread +
                          ") is not unpacked";
    }
    return peim;
  }
  const fv::Image &image = *imageSection->image;
  if (!image.image.notInPlace.empty()) return Fail(what + ": " + image.image.notInPlace);
  auto parsed = ImageOf(flash, *imageSection);
  if (!parsed) return Fail(what + ": " + parsed.error());
  peim.image = std::move(*parsed);
  peim.loadBase = image.runBase();
  return peim;
}

}  // namespace

support::Expected<FlashVolume> LoadVolume(const std::string &path, uint32_t address) {
  FlashVolume flash;
  flash.address = address;
  SUPPORT_TRY_ASSIGN(flash.bytes, support::ReadFile(path, fv::MaxVolumeFileSize));
  auto volume = fv::ReadVolume(flash.bytes, address);
  if (!volume) return Fail(path + ": " + volume.error());
  flash.volume = std::move(*volume);
  if (const auto misplaced = Misplaced(flash)) return Fail(path + ": " + *misplaced);
  if (const auto problems = fv::Problems(flash.volume); !problems.empty()) return Fail(path + ": " + problems.front());
  for (const fv::File &file : flash.volume.files) {
    if (file.type != fv::file_type::Peim || !file.valid()) continue;
    auto peim = PeimOf(flash, file);
    if (!peim) return Fail(path + ": " + peim.error());
    flash.peims.push_back(std::move(*peim));
  }
  if (flash.peims.empty()) return Fail(path + ": the volume holds no PEIM");
  const auto runnable = [](const Peim &peim) { return peim.notRunnable.empty(); };
  if (std::none_of(flash.peims.begin(), flash.peims.end(), runnable)) {
    return Fail(path + ": no PEIM of the volume can run: PEIM " +
                support::Printable(flash.peims.front().name, support::LineBreaks::Escape) + ": " +
                flash.peims.front().notRunnable);
  }
  return flash;
}

sim::FirmwareVolumeRange Described(const FlashVolume &flash) {
  const fv::Volume &volume = flash.volume;
  sim::FirmwareVolumeRange described;
  described.base = flash.address;
  described.length = volume.length;
  described.attributes = volume.attributes;
  described.fileSystem = volume.fileSystem;
  described.name = volume.name.value_or(support::Guid{});
  const bool memoryMapped = (volume.attributes & fv::fvb::MemoryMapped) != 0;
  for (const fv::File &file : volume.files) {
    if (!file.valid()) continue;
    sim::FirmwareFile entry;
    entry.handle = flash.address + file.offset;
    entry.name = file.name;
    entry.type = file.type;
    entry.attributes = uint32_t(std::countr_zero(file.dataAlignment)) & sim::FvFileAttribAlignment;
    if ((file.attributes & fv::ffs_attrib::Fixed) != 0) entry.attributes |= sim::FvFileAttribFixed;
    if (memoryMapped) entry.attributes |= sim::FvFileAttribMemoryMapped;
    entry.data = flash.address + file.dataOffset();
    entry.size = file.dataSize();
    fv::ForEachSection(file.sections, [&](const fv::Section &section, unsigned) {
      // A section's data, as the services find it, is all that follows its
      // common header: a GUID-defined section's definition GUID, a
      // freeform section's subtype GUID, a compression section's fields.
      entry.sections.push_back({section.type, flash.address + section.offset + section.commonHeaderSize,
                                section.size - section.commonHeaderSize});
    });
    described.files.push_back(std::move(entry));
  }
  return described;
}

bool HoldsImage(const FlashVolume &flash, const Peim &peim, const std::string &path) {
  const auto image = pe::Load(path);
  if (!image) return false;
  const auto liesThere = [&](std::vector<uint8_t> bytes, fv::ImageFormat format) {
    const auto xip = fv::ReadXipImage(bytes, format);
    if (!xip) return false;
    // Its first byte, where it runs with the PEIM's base (RunBase moves
    // every address by the same amount).
    const uint32_t address = peim.loadBase - xip->RunBase(0);
    if (!fv::RebaseInPlace(bytes, *xip, address) || address < flash.address ||
        uint64_t(address - flash.address) + bytes.size() > flash.bytes.size()) {
      return false;
    }
    return std::equal(bytes.begin(), bytes.end(), flash.bytes.begin() + (address - flash.address));
  };
  if (liesThere(image->file, fv::ImageFormat::Pe32)) return true;
  const auto te = fv::ToTe(*image);
  return te && liesThere(*te, fv::ImageFormat::Te);
}

}  // namespace peisim
