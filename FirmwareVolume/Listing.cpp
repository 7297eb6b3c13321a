/*
 * Renders an already parsed volume or file as indented text. ListVolume, ListFile and ListSection
 * append to one shared string and pass depth + 1 to whatever they contain; a section may hold
 * further sections or whole volumes, so the calls recurse as deep as the image nests. Checksums
 * and states are printed from the parsed structures, with no image bytes read here.
 */
#include "FirmwareVolume/Listing.h"

#include "FirmwareVolume/Layout.h"
#include "Support/HexText.h"
#include "Support/Text.h"

namespace fv {
namespace {

using support::Hex32;

std::string Indent(unsigned depth) { return std::string(2 * depth, ' '); }

// digits is the width of the field in hex digits, 2 or 4 here. The substr relies on Hex32 giving
// ten characters: for 4 digits it starts at 6, so 0x0000abcd prints as 0xabcd.
std::string Valid(const Checksum &checksum, unsigned digits) {
  const auto hex = [&](uint32_t value) { return "0x" + support::Hex32(value).substr(10 - digits); };
  return hex(checksum.stored) + (checksum.valid() ? " valid" : " invalid, should be " + hex(checksum.expected));
}

// Line breaks are escaped so that a text from the image cannot split its line of the listing.
std::string Quoted(const std::string &text) { return "\"" + support::Printable(text, support::LineBreaks::Escape) + "\""; }

// Expects a single state bit. A whole state byte with several bits set would match no case and
// give "no state", which is why ListFile passes stateBit here and prints state separately.
std::string StateName(uint8_t bit) {
  switch (bit) {
    case file_state::HeaderConstruction: return "under construction";
    case file_state::HeaderValid: return "header valid";
    case file_state::DataValid: return "data valid";
    case file_state::MarkedForUpdate: return "marked for update";
    case file_state::Deleted: return "deleted";
    case file_state::HeaderInvalid: return "header invalid";
    default: return "no state";
  }
}

std::string FileSystemName(const support::Guid &guid) {
  return guid == FileSystem2Guid ? "FFS2" : guid == FileSystem3Guid ? "FFS3" : "unknown file system";
}

// Declared ahead because ListSection and ListVolume call each other.
void ListVolume(const Volume &volume, unsigned depth, std::string &out);

std::string ImageText(const Image &image) {
  const XipImage &xip = image.image;
  std::string text = std::string(xip.format == ImageFormat::Te ? "TE" : "PE32") + " image at " + Hex32(image.address);
  if (xip.format == ImageFormat::Te) text += ", StrippedSize " + std::to_string(xip.strippedSize);
  text += ", base " + Hex32(image.runBase()) + ", entry " + Hex32(image.entryPoint());
  // An image that cannot run in place ends with the reason, and nothing is said of its fix-ups.
  if (!xip.notInPlace.empty()) return text + ", cannot run in place: " + xip.notInPlace;
  return text + (image.rebased() ? ", fixed up for where it lies" : ", fixed up for " + Hex32(xip.imageBase));
}

void ListSection(const Section &section, unsigned depth, std::string &out) {
  out += Indent(depth) + "section at " + Hex32(section.offset) + ": " + std::string(SectionTypeName(section.type)) +
         " (type " + support::Hex32(section.type).substr(8) + "), " + std::to_string(section.size) + " bytes";
  // Each optional part is added only when the section has it, so one line serves every section
  // type.
  if (section.depex) out += ": " + DepexText(*section.depex);
  if (section.image) out += ": " + ImageText(*section.image);
  // The build number ends in a comma and the version string follows after a space, as in: build 7,
  // "1.0". Other texts follow a colon.
  if (section.type == section_type::Version) out += ": build " + std::to_string(section.buildNumber) + ",";
  if (section.text) out += (section.type == section_type::Version ? " " : ": ") + Quoted(*section.text);
  if (section.guid) out += ": " + support::FormatGuid(*section.guid);
  if (!section.unread.empty()) out += ", " + section.unread + ", not read";
  out += "\n";
  // Nested sections come first and nested volumes after them, whatever their offsets.
  for (const Section &inner : section.sections) ListSection(inner, depth + 1, out);
  for (const Volume &volume : section.volumes) ListVolume(volume, depth + 1, out);
}

void ListFile(const File &file, unsigned depth, std::string &out) {
  // The state appears as a raw byte and as the name of its deciding bit. An alignment of 1 asks
  // for nothing and is left out.
  out += Indent(depth) + "file " + support::FormatGuid(file.name) + " at " + Hex32(file.offset) + ": " +
         std::string(FileTypeName(file.type)) + " (type " + support::Hex32(file.type).substr(8) + "), " +
         std::to_string(file.size) + " bytes, attributes " + support::Hex32(file.attributes).substr(8) +
         (file.dataAlignment > 1 ? ", data aligned to " + std::to_string(file.dataAlignment) : "") + ", state 0x" +
         support::Hex32(file.state).substr(8) + " (" + StateName(file.stateBit) +
         (file.supersededBy ? ", superseded by the file at " + Hex32(*file.supersededBy) : "") +
         (file.duplicateOf ? ", a duplicate of the file at " + Hex32(*file.duplicateOf) + ", not in force" : "") +
         "), header checksum " +
         Valid(file.headerChecksum, 2) + ", data checksum " + Valid(file.dataChecksum, 2) + "\n";
  for (const Section &section : file.sections) ListSection(section, depth + 1, out);
}

void ListVolume(const Volume &volume, unsigned depth, std::string &out) {
  out += Indent(depth) + "volume at " + Hex32(volume.offset) + " (flash " + Hex32(volume.address) + "): " +
         FileSystemName(volume.fileSystem) + " " + support::FormatGuid(volume.fileSystem) + ", " +
         std::to_string(volume.length) + " bytes, revision " + std::to_string(volume.revision) + ", attributes " +
         Hex32(volume.attributes) + ", erase polarity " + (volume.erasePolarity() ? "1" : "0") + ", header " +
         std::to_string(volume.headerLength) + " bytes, header checksum " + Valid(volume.headerChecksum, 4) + "\n";
  std::string map;
  // Each run brings its own leading space, so 16 blocks of 4096 bytes give "block map: 16 x 4096".
  for (const BlockRun &run : volume.blockMap) map += " " + std::to_string(run.blocks) + " x " + std::to_string(run.length);
  out += Indent(depth + 1) + "block map:" + map + "\n";
  if (volume.name) out += Indent(depth + 1) + "name " + support::FormatGuid(*volume.name) + "\n";
  for (const File &file : volume.files) ListFile(file, depth + 1, out);
  // A volume with no free space gets no line for it.
  if (volume.freeSize != 0) {
    out += Indent(depth + 1) + "free space at " + Hex32(volume.freeOffset) + ": " + std::to_string(volume.freeSize) + " bytes\n";
  }
}

}  // namespace

std::string Listing(const Volume &volume) {
  std::string out;
  ListVolume(volume, 0, out);
  return out;
}

// A file listed alone starts at the margin, so its sections are indented by two spaces rather than
// the four they have inside a top-level volume.
std::string Listing(const File &file) {
  std::string out;
  ListFile(file, 0, out);
  return out;
}

}  // namespace fv
