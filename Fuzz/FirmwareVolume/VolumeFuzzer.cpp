// Feeds arbitrary bytes to the volume reader, as a volume and as an FFS
// file. A refusal must be one line. What the reader accepts must hold
// against the bytes themselves: every file inside its volume on an 8-byte
// boundary and after the one before, and in force by its state and those
// of its namesakes; every section inside what holds it on a 4-byte
// boundary, each checksum found valid exactly when its sum holds, each
// dependency expression the bytes of its section; and the listing must
// show each volume, file and section, at its offset, with those checksums,
// in printable UTF-8. A file the writer takes into a volume must read back.
#include <cstdio>
#include <cstdlib>
#include <set>

#include "FirmwareVolume/Integrity.h"
#include "FirmwareVolume/Listing.h"
#include "FirmwareVolume/Volume.h"
#include "FirmwareVolume/Writer.h"
#include "Support/HexText.h"
#include "Support/LittleEndian.h"
#include "Support/Text.h"

namespace {

using Bytes = std::span<const uint8_t>;

constexpr uint32_t Address = fv::DefaultVolumeAddress;

void Require(bool holds, const char *what) {
  if (!holds) {
    fprintf(stderr, "volume oracle: %s\n", what);
    abort();
  }
}

void RequireOneLine(const std::string &error) {
  Require(!error.empty() && error.find('\n') == std::string::npos, "an error that is not one line");
  Require(error.size() < 4096, "an error longer than 4 KiB");
}

// Each line of the listing that shows a structure, for the oracle to find.
class ListingLines {
 public:
  explicit ListingLines(const std::string &listing) : listing_(listing) {
    // Text from the volume (names, versions) is shown as printable UTF-8, one line per structure.
    Require(support::Printable(listing) == listing, "the listing is not printable");
  }
  // A line that begins with prefix (after its indent) holds every part.
  void Expect(const std::string &prefix, std::initializer_list<std::string> parts, const char *what) {
    for (size_t start = 0; start < listing_.size();) {
      const size_t end = listing_.find('\n', start);
      const std::string line = listing_.substr(start, end - start);
      const size_t text = line.find_first_not_of(' ');
      if (text != std::string::npos && line.compare(text, prefix.size(), prefix) == 0) {
        bool all = true;
        for (const std::string &part : parts) all = all && line.find(part) != std::string::npos;
        if (all) return;
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
    Require(false, what);
  }

 private:
  const std::string &listing_;
};

std::string Hex2(uint32_t value) { return support::Hex32(value).substr(8); }
std::string Validity(bool valid) { return valid ? " valid" : " invalid"; }

void CheckVolume(const fv::Volume &volume, Bytes bytes, ListingLines &lines);

// PI Volume 3's encapsulations: a compression section's sections are read
// exactly when its CompressionType is EFI_NOT_COMPRESSED, a GUID-defined
// section's exactly when its Attributes lack
// EFI_GUIDED_SECTION_PROCESSING_REQUIRED; one not unpacked holds no
// sections, and its line in the listing says why.
void CheckUnpacked(const fv::Section &section, Bytes bytes, ListingLines &lines) {
  namespace h = fv::section_header;
  const bool extended = support::ReadLe(bytes, section.offset + h::Size, 3) == h::SizeEscape;
  const size_t fields = section.offset + (extended ? h::Header2Size : h::HeaderSize);
  bool unpacked = true;
  if (section.type == fv::section_type::Compression) {
    unpacked = bytes[fields + fv::compression_section::CompressionType] == fv::compression_section::NotCompressed;
  } else if (section.type == fv::section_type::GuidDefined) {
    unpacked = (*support::ReadLe16(bytes, fields + fv::guid_defined_section::Attributes) &
                fv::guid_defined_section::ProcessingRequired) == 0;
  } else {
    Require(section.unread.empty(), "a section not unpacked that encapsulates nothing");
    return;
  }
  Require(section.unread.empty() == unpacked, "an encapsulation unpacked wrongly");
  if (unpacked) return;
  Require(section.sections.empty(), "sections listed inside an encapsulation not unpacked");
  lines.Expect("section at " + support::Hex32(section.offset) + ":", {section.unread + ", not read"},
               "an encapsulation not unpacked, not said so in the listing");
}

void CheckSections(const std::vector<fv::Section> &sections, uint64_t start, uint64_t end, Bytes bytes, ListingLines &lines) {
  uint64_t previous = start;
  for (const fv::Section &section : sections) {
    Require(section.offset >= previous && uint64_t(section.offset) + section.size <= end, "a section outside what holds it");
    Require((section.offset - start) % fv::section_header::Alignment == 0, "a section off its 4-byte boundary");
    Require(section.headerSize >= fv::section_header::HeaderSize && section.headerSize <= section.size,
            "a section shorter than its header");
    Require(bytes[section.offset + fv::section_header::Type] == section.type, "a section of another type");
    previous = uint64_t(section.offset) + section.size;
    if (section.depex) {
      const auto encoded = fv::EncodeDepex(*section.depex);
      Require(Bytes(encoded).size() == section.dataSize() &&
                  std::equal(encoded.begin(), encoded.end(), bytes.begin() + section.dataOffset()),
              "a dependency expression other than its section's bytes");
    }
    // Byte 0 of the input lies at Address in flash, and so every image where its bytes lie.
    if (section.image) Require(section.image->address == Address + section.dataOffset(), "an image placed elsewhere");
    lines.Expect("section at " + support::Hex32(section.offset) + ":",
                 {"(type " + Hex2(section.type) + "), " + std::to_string(section.size) + " bytes"},
                 "a section missing from the listing");
    CheckUnpacked(section, bytes, lines);
    CheckSections(section.sections, section.dataOffset(), uint64_t(section.offset) + section.size, bytes, lines);
    for (const fv::Volume &inner : section.volumes) {
      Require(inner.offset == section.dataOffset() && inner.length <= section.dataSize(), "a volume outside its section");
      CheckVolume(inner, bytes, lines);
    }
  }
}

void CheckFile(const fv::File &file, uint64_t end, Bytes bytes, ListingLines &lines) {
  namespace h = fv::file_header;
  Require(uint64_t(file.offset) + file.size <= end && file.size >= file.headerSize, "a file outside its volume");
  Require(file.headerSize == h::HeaderSize || support::ReadLe(bytes, file.offset + h::Size, 3) == 0,
          "a large file whose Size is not zero");
  const Bytes header = bytes.subspan(file.offset, file.headerSize), data = bytes.subspan(file.dataOffset(), file.dataSize());
  const bool headerHolds = fv::FileHeaderSum(header) == 0;
  const bool dataHolds = (file.attributes & fv::ffs_attrib::Checksum) != 0
                             ? uint8_t(fv::Sum8(data) + header[h::FileChecksum]) == 0
                             : header[h::FileChecksum] == h::NoFileChecksum;
  Require(file.headerChecksum.valid() == headerHolds, "a header checksum judged wrongly");
  Require(file.dataChecksum.valid() == dataHolds, "a data checksum judged wrongly");
  lines.Expect("file " + support::FormatGuid(file.name) + " at " + support::Hex32(file.offset) + ":",
               {"(type " + Hex2(file.type) + "), " + std::to_string(file.size) + " bytes",
                "header checksum 0x" + Hex2(header[h::HeaderChecksum]) + Validity(headerHolds),
                "data checksum 0x" + Hex2(header[h::FileChecksum]) + Validity(dataHolds)},
               "a file missing from the listing, or its checksums shown wrongly");
  CheckSections(file.sections, file.dataOffset(), uint64_t(file.offset) + file.size, bytes, lines);
}

// PI Volume 3's file states: the highest of the six bits set is the
// state, each stored inverted at erase polarity 1.
uint8_t StateOf(uint8_t stored, bool erasePolarity) {
  const uint8_t bits = uint8_t((erasePolarity ? ~stored : stored) & 0x3f);
  for (uint8_t bit = 0x20; bit != 0; bit >>= 1) {
    if ((bits & bit) != 0) return bit;
  }
  return 0;
}

// The files in force: data valid, or marked for update while no file of
// the same name in the volume is data valid, and of the files of one name
// in force so the first alone (pad files, which may share a name, replace
// and repeat none); the listing names the successor of one that gave way,
// and the file a duplicate repeats.
void CheckStates(const fv::Volume &volume, Bytes bytes, ListingLines &lines) {
  const auto stateAt = [&](uint32_t offset) {
    return StateOf(bytes[offset + fv::file_header::State], volume.erasePolarity());
  };
  std::set<support::Guid> dataValid, inForce;
  for (const fv::File &file : volume.files) {
    if (file.type != fv::file_type::FfsPad && stateAt(file.offset) == fv::file_state::DataValid) dataValid.insert(file.name);
  }
  for (const fv::File &file : volume.files) {
    const uint8_t state = stateAt(file.offset);
    const bool named = file.type != fv::file_type::FfsPad;
    const bool replaced = named && state == fv::file_state::MarkedForUpdate && dataValid.count(file.name) != 0;
    const bool byState = state == fv::file_state::DataValid || (state == fv::file_state::MarkedForUpdate && !replaced);
    const bool duplicate = byState && named && !inForce.insert(file.name).second;
    Require(file.valid() == (byState && !duplicate), "a file counted in force wrongly");
    const std::string line = "file " + support::FormatGuid(file.name) + " at " + support::Hex32(file.offset) + ":";
    if (duplicate) {
      Require(file.duplicateOf && *file.duplicateOf < file.offset, "a duplicate of no file before it");
      lines.Expect(line, {"a duplicate of the file at " + support::Hex32(*file.duplicateOf)},
                   "a duplicate not said so in the listing");
    }
    if (!replaced) continue;
    Require(file.supersededBy && stateAt(*file.supersededBy) == fv::file_state::DataValid,
            "a file superseded by no data-valid file");
    lines.Expect(line, {"superseded by the file at " + support::Hex32(*file.supersededBy)},
                 "a superseded file not said so in the listing");
  }
}

void CheckVolume(const fv::Volume &volume, Bytes bytes, ListingLines &lines) {
  Require(uint64_t(volume.offset) + volume.length <= bytes.size(), "a volume past the bytes");
  Require(volume.headerLength <= volume.length, "a header past its volume");
  const bool holds = fv::VolumeHeaderSum(bytes.subspan(volume.offset, volume.headerLength)) == 0;
  Require(volume.headerChecksum.valid() == holds, "a volume header checksum judged wrongly");
  lines.Expect("volume at " + support::Hex32(volume.offset) + " ",
               {std::to_string(volume.length) + " bytes", "header checksum 0x" +
                                                              support::Hex32(volume.headerChecksum.stored).substr(6) +
                                                              Validity(holds)},
               "a volume missing from the listing");
  uint64_t previous = volume.offset + uint64_t(volume.headerLength);
  for (const fv::File &file : volume.files) {
    Require(file.offset >= previous, "a file that overlaps the one before");
    Require((file.offset - volume.offset) % fv::file_header::FileAlignment == 0, "a file off its 8-byte boundary");
    CheckFile(file, volume.offset + volume.length, bytes, lines);
    previous = uint64_t(file.offset) + file.size;
  }
  CheckStates(volume, bytes, lines);
  if (volume.freeSize != 0) {
    Require(volume.freeOffset >= previous && uint64_t(volume.freeOffset) + volume.freeSize == volume.offset + volume.length,
            "free space that is not the volume's end");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const Bytes bytes(data, size);
  if (auto volume = fv::ReadVolume(bytes, Address); volume) {
    const std::string listing = fv::Listing(*volume);
    ListingLines lines(listing);
    CheckVolume(*volume, bytes, lines);
    for (const std::string &problem : fv::Problems(*volume)) RequireOneLine(problem);
  } else {
    RequireOneLine(volume.error());
  }

  auto file = fv::ReadFfsFile(bytes, Address);
  if (!file) {
    RequireOneLine(file.error());
    return 0;
  }
  const std::string listing = fv::Listing(*file);
  ListingLines lines(listing);
  CheckFile(*file, size, bytes, lines);
  // The writer takes sound files only; what it writes reads back, the file in it.
  const auto written = fv::BuildVolume(fv::VolumeSpec{}, {std::vector<uint8_t>(data, data + size)});
  if (!written) {
    RequireOneLine(written.error());
    return 0;
  }
  const auto reread = fv::ReadVolume(*written, Address);
  Require(reread.ok(), "a volume the writer wrote does not read back");
  bool found = false;
  for (const fv::File &placed : reread->files) found = found || (placed.name == file->name && placed.size == file->size);
  Require(found, "the file is not in the volume written of it");
  return 0;
}
