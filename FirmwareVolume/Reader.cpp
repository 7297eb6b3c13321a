// The volume reader: each structure's size is checked against what
// encloses it before a byte inside it is read, offsets are 64-bit sums that
// cannot wrap, nesting and item counts are bounded.
#include <algorithm>
#include <bit>
#include <functional>
#include <map>

#include "FirmwareVolume/Integrity.h"
#include "FirmwareVolume/Layout.h"
#include "FirmwareVolume/Volume.h"
#include "Support/HexText.h"
#include "Support/LittleEndian.h"
#include "Support/Text.h"
#include "Support/Utf16.h"

namespace fv {
namespace {

using support::Expected;
using support::Fail;
using support::Hex32;

// 0x-prefixed hex with as few digits as the value needs.
std::string Hex(uint64_t value) {
  // The low half must keep its leading zeros when a high half precedes it: 0x100000010 is "0x1"
  // followed by "00000010". That is why it comes from Hex32, with the prefix cut off by substr(2).
  return "0x" + (value >> 32 != 0 ? support::HexNumber(uint32_t(value >> 32)) + Hex32(uint32_t(value)).substr(2)
                                  : support::HexNumber(uint32_t(value)));
}

// Stops at the first zero unit or at the end of the bytes, so a missing terminator is no error. An
// odd last byte is dropped: of 5 bytes, two units are read.
std::string Utf16Text(std::span<const uint8_t> bytes) {
  std::vector<uint16_t> units;
  for (size_t at = 0; at + 1 < bytes.size(); at += 2) {
    const uint16_t unit = *support::ReadLe16(bytes, at);
    if (unit == 0) break;
    units.push_back(unit);
  }
  return support::Utf16ToUtf8(units);
}

// One Walker serves one input. ParseVolume calls ParseFile, which calls ParseSections, whose
// ParseSectionBody calls back into ParseSections or ParseVolume for what is nested. Offsets count
// from the start of bytes_ at every level, address is the flash address of the byte at offset, and
// room is what the encloser has left. The caller must have made sure that offset plus room lies
// inside bytes_.
class Walker {
 public:
  explicit Walker(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  // With fill the volume must take up room exactly, as the outermost one does; without it a volume
  // may be shorter than the section that holds it.
  Expected<Volume> ParseVolume(uint32_t offset, uint32_t room, uint32_t address, unsigned depth, bool fill);
  Expected<File> ParseFile(uint32_t offset, uint32_t room, uint32_t address, bool polarity, bool largeFiles,
                           unsigned depth);

 private:
  Expected<std::vector<Section>> ParseSections(uint32_t offset, uint32_t size, uint32_t address, unsigned depth);
  // Errors in the section's own fields name the section; those of what it
  // encloses name the structure inside that failed.
  support::Done ParseSectionBody(Section &section, uint32_t address, unsigned depth);
  // Counts before comparing, so item number MaxItems still passes and the next one fails. The
  // count is not reset for nested volumes, which makes the limit one for the whole input.
  support::Done Count(uint32_t offset) {
    if (++items_ > MaxItems) return Fail("more than " + std::to_string(MaxItems) + " files and sections, at " + Hex32(offset));
    return support::Ok();
  }
  // subspan does not check its arguments, so a range past the end is undefined behaviour. Callers
  // compare offset and size with the enclosing room first.
  std::span<const uint8_t> At(uint64_t offset, uint64_t size) const { return bytes_.subspan(offset, size); }
  std::optional<uint32_t> FileHeaderInside(const File &file, uint32_t room, bool polarity) const;
  bool Erased(uint64_t offset, uint64_t size, bool polarity) const {
    const auto range = At(offset, size);
    const uint8_t erased = polarity ? 0xff : 0x00;
    return std::all_of(range.begin(), range.end(), [&](uint8_t byte) { return byte == erased; });
  }

  std::span<const uint8_t> bytes_;
  size_t items_ = 0;
};

// The state bit in force: the highest of the six set, erase polarity undone.
uint8_t StateBit(uint8_t stored, bool polarity) {
  // With polarity set, a stored 0xf8 inverts to 0x07 in the low six bits; five leading zeros then
  // shift 0x80 down to 0x04. The mask also drops the two high bits and those that integer
  // promotion adds. No bit set gives 0.
  const uint8_t logical = uint8_t((polarity ? ~stored : stored) & 0x3f);
  return logical == 0 ? 0 : uint8_t(0x80u >> std::countl_zero(logical));
}

// PI Volume 3 gives each file a name of its own in its volume, pad files
// apart, but for an update in progress: a file marked for update is the one
// in force only until the file that replaces it, of the same name, reaches
// EFI_FILE_DATA_VALID (the FFS file states); from then on a reader takes
// the successor alone, wherever either lies in the volume. Of two files of
// one name in force otherwise, which no update leaves behind, the first one
// is; the later one is a duplicate, and a problem of the volume.
void SettleNames(std::vector<File> &files) {
  // Filled in a pass of its own, because a successor may lie before or after the file it replaces.
  // emplace leaves an existing entry alone, so the lowest offset stays.
  std::map<support::Guid, uint32_t> dataValid;  // the first data-valid file of each name
  for (const File &file : files) {
    if (file.type != file_type::FfsPad && file.stateBit == file_state::DataValid) dataValid.emplace(file.name, file.offset);
  }
  std::map<support::Guid, uint32_t> inForce;  // the first file in force of each name
  for (File &file : files) {
    if (file.type == file_type::FfsPad) continue;
    if (file.stateBit == file_state::MarkedForUpdate) {
      if (const auto successor = dataValid.find(file.name); successor != dataValid.end()) file.supersededBy = successor->second;
    }
    // Must follow the supersededBy step, since valid() reads it. Take a file at 0x48 marked for
    // update and a data-valid one of its name at 0x1000: the first is superseded and skipped here,
    // so the second enters inForce and is not called a duplicate.
    if (!file.valid()) continue;
    if (const auto [first, added] = inForce.emplace(file.name, file.offset); !added) file.duplicateOf = first->second;
  }
}

std::string SectionAt(const Section &section) {
  return "section at " + Hex32(section.offset) + " (" + std::string(SectionTypeName(section.type)) + ")";
}

std::string VolumeAt(uint32_t offset) { return "volume at " + Hex32(offset); }

// Reads the fixed header, the block map, the extended header and then the files, each step relying
// on the bounds set by the one before. Structural errors end the parse of the whole volume,
// including those from a file inside it; a wrong checksum is only recorded.
Expected<Volume> Walker::ParseVolume(uint32_t offset, uint32_t room, uint32_t address, unsigned depth, bool fill) {
  namespace h = volume_header;
  const std::string where = VolumeAt(offset);
  // Tested before any read, which bounds the recursion. A volume at depth 0 has its files'
  // sections at depth 1 and a volume inside those at depth 2, so each volume within a volume uses
  // up two levels.
  if (depth > MaxNesting) return Fail(where + ": volumes and sections nested more than " + std::to_string(MaxNesting) + " deep");
  // Covers the fixed fields and one block map entry, so that the optionals read from the header
  // below can be dereferenced without a test.
  if (room < h::BlockMap + h::BlockMapEntrySize) {
    return Fail(where + ": " + std::to_string(room) + " bytes, too short for a volume header");
  }
  const auto header = At(offset, room);
  if (*support::ReadLe32(header, h::Signature) != h::SignatureValue) return Fail(where + ": no _FVH signature");
  Volume volume;
  volume.offset = offset;
  volume.address = address;
  volume.fileSystem = *support::GuidAt(header, h::FileSystemGuid);
  volume.length = *support::ReadLe(header, h::FvLength, 8);
  volume.attributes = *support::ReadLe32(header, h::Attributes);
  volume.headerLength = *support::ReadLe16(header, h::HeaderLength);
  volume.revision = header[h::Revision];
  // From here on the length is at most room, a 32-bit value, so the later casts of the length and
  // of offsets within the volume lose nothing.
  if (fill ? volume.length != room : volume.length > room) {
    return Fail(where + ": FvLength " + Hex(volume.length) + (fill ? " but the volume has " : " runs past the ") +
                Hex(room) + (fill ? " bytes" : " bytes that hold it"));
  }
  // The checksum is a sum of 16-bit words, hence the even length. The lower bound leaves space for
  // at least the closing entry of the block map.
  if (volume.headerLength < h::BlockMap + h::BlockMapEntrySize || volume.headerLength % 2 != 0 ||
      volume.headerLength > volume.length) {
    return Fail(where + ": HeaderLength " + std::to_string(volume.headerLength) + " does not fit the volume");
  }
  const auto fullHeader = At(offset, volume.headerLength);
  const uint16_t sum = VolumeHeaderSum(fullHeader);
  const uint16_t stored = *support::ReadLe16(fullHeader, h::Checksum);
  // The sum includes the stored checksum, so taking it off modulo 0x10000 gives the value that
  // brings the total to zero: stored 0x1234 with a sum of 0x0002 expects 0x1232. A sum of zero
  // makes both equal.
  volume.headerChecksum = {stored, uint16_t(stored - sum)};

  // The block map: runs of blocks up to an entry of zeros, inside the header.
  size_t at = h::BlockMap;
  // The position is declared outside the loop because the extended header check needs it
  // afterwards: it then points at the closing entry, and nothing else may begin before that entry
  // ends.
  for (;; at += h::BlockMapEntrySize) {
    if (at + h::BlockMapEntrySize > volume.headerLength) return Fail(where + ": block map without its closing entry");
    const BlockRun run{*support::ReadLe32(fullHeader, at), *support::ReadLe32(fullHeader, at + 4)};
    if (run.blocks == 0 && run.length == 0) break;
    if (run.blocks == 0 || run.length == 0) return Fail(where + ": block map entry at " + Hex32(uint32_t(at)) + " is half empty");
    volume.blockMap.push_back(run);
  }

  uint64_t filesStart = volume.headerLength;
  if (const uint16_t ext = *support::ReadLe16(fullHeader, h::ExtHeaderOffset); ext != 0) {
    namespace e = volume_ext_header;
    if (ext < at + h::BlockMapEntrySize || uint64_t(ext) + e::Size > volume.length) {
      return Fail(where + ": extended header at " + Hex32(ext) + " lies outside the volume");
    }
    const uint32_t extSize = *support::ReadLe32(header, ext + e::ExtHeaderSize);
    // The sum is made in 64 bits, as the size comes from the input: 0x60 plus 0xfffffff0 would
    // wrap to 0x50 in 32 bits and pass.
    if (extSize < e::Size || ext + uint64_t(extSize) > volume.length) {
      return Fail(where + ": extended header of " + std::to_string(extSize) + " bytes does not fit the volume");
    }
    volume.name = support::GuidAt(header, ext + e::FvName);
    // Right after the header it is not inside a file: the files follow it.
    if (ext == volume.headerLength) filesStart = ext + uint64_t(extSize);
  }

  if (volume.fileSystem != FileSystem2Guid && volume.fileSystem != FileSystem3Guid) {
    volume.freeOffset = offset + uint32_t(volume.length);  // files of an unknown file system are not read
    return volume;
  }
  const bool polarity = volume.erasePolarity();
  const bool largeFiles = volume.fileSystem == FileSystem3Guid;
  // The cursor counts from the start of the volume, so files are aligned relative to it and not to
  // their flash address. A file of 0x1d bytes at 0x48 ends at 0x65, and the next is looked for at
  // 0x68. ParseFile refuses a size below the header's, so the cursor moves forward on every pass.
  for (uint64_t cursor = AlignUp(filesStart, file_header::FileAlignment); cursor < volume.length;) {
    const uint64_t left = volume.length - cursor;
    // An erased header, or too few bytes for one, marks the end of the files. What remains must
    // then be erased to the last byte, or else data would go unnoticed after a gap.
    if (left < file_header::HeaderSize || Erased(offset + cursor, file_header::HeaderSize, polarity)) {
      if (!Erased(offset + cursor, left, polarity)) {
        const auto range = At(offset + cursor, left);
        const uint8_t erased = polarity ? 0xff : 0x00;
        // The search is sure to find a byte, since Erased has just failed on the same range.
        const size_t stray = size_t(std::find_if(range.begin(), range.end(), [&](uint8_t b) { return b != erased; }) - range.begin());
        return Fail(where + ": byte " + Hex32(uint32_t(offset + cursor + stray)) + " of the free space after the last file is not erased");
      }
      volume.freeOffset = uint32_t(offset + cursor);
      volume.freeSize = uint32_t(left);
      break;
    }
    SUPPORT_TRY_ASSIGN(File file, ParseFile(uint32_t(offset + cursor), uint32_t(left), uint32_t(address + cursor),
                                           polarity, largeFiles, depth));
    cursor = AlignUp(cursor + file.size, file_header::FileAlignment);
    volume.files.push_back(std::move(file));
  }
  // The loop sets freeSize above zero whenever it meets free space, so zero here means that the
  // files reach the end. The offset then points just past the volume.
  if (volume.freeSize == 0) volume.freeOffset = offset + uint32_t(volume.length);
  // Needs the full list, because a name is settled by comparing files that may lie anywhere in the
  // volume.
  SettleNames(volume.files);
  return volume;
}

std::string FileAt(const support::Guid &name, uint32_t offset) {
  return "file " + support::FormatGuid(name) + " at " + Hex32(offset);
}

// Fills in a file from its header, checks its size against room, and reads its sections if its
// type has them and its state is in force. A deleted or half-written file still needs a fitting
// size, because the caller steps over it by that size.
Expected<File> Walker::ParseFile(uint32_t offset, uint32_t room, uint32_t address, bool polarity, bool largeFiles,
                                 unsigned depth) {
  namespace h = file_header;
  if (room < h::HeaderSize) return Fail("file at " + Hex32(offset) + ": " + std::to_string(room) + " bytes, too short for a file header");
  SUPPORT_TRY(Count(offset));
  const auto header = At(offset, room);
  File file;
  file.offset = offset;
  file.name = *support::GuidAt(header, h::Name);
  file.type = header[h::Type];
  file.attributes = header[h::Attributes];
  file.state = header[h::State];
  const std::string where = FileAt(file.name, offset);
  uint64_t size = *support::ReadLe(header, h::Size, 3);
  file.headerSize = h::HeaderSize;
  // The attribute counts only where the caller allows large files; elsewhere the 3-byte Size is
  // used whatever the bit says.
  if (largeFiles && (file.attributes & ffs_attrib::LargeFile) != 0) {
    if (room < h::Header2Size) return Fail(where + ": too short for a large-file header");
    // EFI_FFS_FILE_HEADER2: ExtendedSize is the size, and Size must be zero.
    if (size != 0) {
      return Fail(where + ": a large file whose Size is " + Hex(size) + ", not 0 (its size is ExtendedSize)");
    }
    file.headerSize = h::Header2Size;
    size = *support::ReadLe(header, h::ExtendedSize, 8);
  }
  if (size < file.headerSize) {
    return Fail(where + ": size " + std::to_string(size) + " is smaller than its " + std::to_string(file.headerSize) + "-byte header");
  }
  // Once past this test the size fits 32 bits, even if it came from the 8-byte ExtendedSize.
  if (size > room) {
    return Fail(where + ": size " + Hex(size) + " runs past the end of the volume (" + Hex(room) + " bytes left)");
  }
  file.size = uint32_t(size);

  // The header sums to zero with State and the file checksum taken as zero.
  const uint8_t headerSum = FileHeaderSum(header.first(file.headerSize));
  file.headerChecksum = {header[h::HeaderChecksum], uint8_t(header[h::HeaderChecksum] - headerSum)};
  const auto data = At(offset + uint64_t(file.headerSize), file.size - file.headerSize);
  // The negated sum, modulo 256, is what brings the data to zero: data summing to 0x30 expects
  // 0xd0. Without the attribute the data is not summed and a fixed value is expected.
  const uint8_t expectedData = (file.attributes & ffs_attrib::Checksum) != 0 ? uint8_t(-Sum8(data)) : h::NoFileChecksum;
  file.dataChecksum = {header[h::FileChecksum], expectedData};

  // The same index selects from two scales. With DataAlignment2 set it doubles up from 128 KiB, so
  // index 0 is 128 KiB and index 3 is 1 MiB; otherwise it picks an entry of the table.
  const unsigned alignmentIndex = (file.attributes & ffs_attrib::DataAlignment) >> ffs_attrib::DataAlignmentShift;
  file.dataAlignment = (file.attributes & ffs_attrib::DataAlignment2) != 0 ? (128u * 1024u) << alignmentIndex
                                                                            : ffs_attrib::DataAlignments[alignmentIndex];
  // Must be set before valid() is asked below.
  file.stateBit = StateBit(file.state, polarity);
  file.sectioned = IsSectioned(file.type);
  // A size that takes in the next file shows as sections that do not fit,
  // or as data that does not sum: named as the overlap it is.
  const auto overlap = [&]() -> std::optional<support::Error> {
    if (const auto next = FileHeaderInside(file, room, polarity)) {
      return Fail(where + ": its size " + Hex(file.size) + " reaches into the file at " + Hex32(*next));
    }
    return std::nullopt;
  };
  // Names are not settled yet, so valid() looks at the state alone here. A file marked for update
  // has its sections read, and can fail the parse, even if SettleNames later finds its successor.
  if (file.sectioned && file.valid()) {
    auto sections = ParseSections(file.dataOffset(), file.dataSize(), address + file.headerSize, depth + 1);
    if (!sections) {
      if (auto error = overlap()) return *error;
      return Fail(where + ": " + sections.error());
    }
    file.sections = std::move(*sections);
  }
  // A data checksum that does not hold is fatal only if another file's header turns up inside;
  // otherwise it stays in dataChecksum for Problems to report.
  if (file.valid() && !file.dataChecksum.valid()) {
    if (auto error = overlap()) return *error;
  }
  return file;
}

// The first 8-byte boundary inside the file's data where a valid file
// header (its header checksum holding, its state data valid) begins, within
// the room the file has.
std::optional<uint32_t> Walker::FileHeaderInside(const File &file, uint32_t room, bool polarity) const {
  namespace h = file_header;
  // Steps are counted from the file's own header, which suits files whose headers sit on the same
  // alignment in the volume. A header may straddle the end of the file, but not the end of room.
  for (uint64_t at = AlignUp(file.headerSize, h::FileAlignment); at < file.size && at + h::HeaderSize <= room;
       at += h::FileAlignment) {
    const auto header = At(file.offset + at, h::HeaderSize);
    if (Erased(file.offset + at, h::HeaderSize, polarity) || FileHeaderSum(header) != 0) continue;
    if (StateBit(header[h::State], polarity) == file_state::DataValid && *support::ReadLe(header, h::Size, 3) >= h::HeaderSize) {
      return uint32_t(file.offset + at);
    }
  }
  return std::nullopt;
}

// Reads sections one after another until size is used up; a size of zero gives an empty list.
// Alignment is counted from the start of this run of sections, not from the file or volume.
Expected<std::vector<Section>> Walker::ParseSections(uint32_t offset, uint32_t size, uint32_t address, unsigned depth) {
  namespace h = section_header;
  if (depth > MaxNesting) return Fail("sections nested more than " + std::to_string(MaxNesting) + " deep at " + Hex32(offset));
  std::vector<Section> sections;
  for (uint64_t at = 0; at < size;) {
    const uint64_t left = size - at;
    const uint32_t here = uint32_t(offset + at);
    // Padding is not mistaken for stray bytes: with 4-byte alignment, a section of 0x15 bytes in a
    // run of 0x16 moves the position to 0x18, past the end, and the loop stops.
    if (left < h::HeaderSize) return Fail(std::to_string(left) + " stray bytes after the last section, at " + Hex32(here));
    SUPPORT_TRY(Count(here));
    const auto bytes = At(here, left);
    Section section;
    section.offset = here;
    section.type = bytes[h::Type];
    uint64_t sectionSize = *support::ReadLe(bytes, h::Size, 3);
    section.headerSize = h::HeaderSize;
    const std::string where = SectionAt(section);
    if (sectionSize == h::SizeEscape) {
      if (left < h::Header2Size) return Fail(where + ": too short for an extended section header");
      section.headerSize = h::Header2Size;
      sectionSize = *support::ReadLe32(bytes, h::ExtendedSize);
    }
    // Also what keeps the loop moving: a size of zero would otherwise read the same section again
    // and again.
    if (sectionSize < section.headerSize) {
      return Fail(where + ": size " + std::to_string(sectionSize) + " is smaller than its " +
                  std::to_string(section.headerSize) + "-byte header");
    }
    if (sectionSize > left) {
      return Fail(where + ": size " + Hex(sectionSize) + " runs past what holds it (" + Hex(left) + " bytes left)");
    }
    section.size = uint32_t(sectionSize);
    // Kept apart now, because ParseSectionBody adds the fields of the section's type to
    // headerSize.
    section.commonHeaderSize = section.headerSize;
    SUPPORT_TRY(ParseSectionBody(section, uint32_t(address + at), depth));
    sections.push_back(std::move(section));
    at = AlignUp(at + sectionSize, h::Alignment);
  }
  return sections;
}

// Reads what the type calls for and moves headerSize past the type's own fields, so that
// dataOffset and dataSize then describe the contents alone. Types without a case keep just their
// offset, type and size, which is no error.
support::Done Walker::ParseSectionBody(Section &section, uint32_t address, unsigned depth) {
  namespace t = section_type;
  // Hides the namespace's Fail so that messages made here name the section. Errors from nested and
  // from ParseVolume pass through without that prefix.
  const auto Fail = [&](const std::string &message) { return support::Fail(SectionAt(section) + ": " + message); };
  // Goes before any dereferenced read of a type's fields. The subtraction cannot wrap, as
  // ParseSections has checked that the size covers the header.
  const auto need = [&](uint32_t extra) -> support::Done {
    if (section.size - section.headerSize < extra) return Fail("too short for its " + std::to_string(extra) + "-byte fields");
    return support::Ok();
  };
  // start counts from the section's header and moves offset, size and address together, so nested
  // sections keep their true flash addresses.
  const auto nested = [&](uint32_t start) -> support::Done {
    SUPPORT_TRY_ASSIGN(section.sections, ParseSections(section.offset + start, section.size - start, address + start, depth + 1));
    return support::Ok();
  };
  // A function rather than a stored span, because its range shifts whenever headerSize changes.
  const auto data = [&] { return At(section.dataOffset(), section.dataSize()); };
  switch (section.type) {
    case t::Compression: {
      namespace c = compression_section;
      SUPPORT_TRY(need(c::Size));
      const auto fields = data();
      const uint32_t length = *support::ReadLe32(fields, c::UncompressedLength);
      const uint8_t type = fields[c::CompressionType];
      section.headerSize += c::Size;
      // Packed contents are noted and left, and the parse goes on. headerSize has already moved,
      // so dataSize is the packed size.
      if (type != c::NotCompressed) {
        section.unread = type == c::StandardCompression ? "EFI_STANDARD_COMPRESSION" : "CompressionType " + std::to_string(type);
        return support::Ok();
      }
      // Uncompressed contents must fill the rest exactly: a section of 32 bytes with a 4-byte
      // common header and 5 bytes of fields must state 23.
      if (length != section.dataSize()) {
        return Fail("UncompressedLength " + std::to_string(length) + " but " + std::to_string(section.dataSize()) + " bytes follow");
      }
      return nested(section.headerSize);
    }
    case t::GuidDefined: {
      namespace g = guid_defined_section;
      SUPPORT_TRY(need(g::Size));
      const auto fields = data();
      section.guid = support::GuidAt(fields, g::SectionDefinitionGuid);
      const uint16_t dataOffset = *support::ReadLe16(fields, g::DataOffset);
      const uint16_t attributes = *support::ReadLe16(fields, g::Attributes);
      // DataOffset counts from the start of the section, so with a 4-byte common header and 20
      // bytes of fields it is at least 24. A larger value leaves space for data belonging to the
      // GUID, and one equal to the size means empty contents.
      if (dataOffset < section.headerSize + g::Size || dataOffset > section.size) {
        return Fail("DataOffset " + std::to_string(dataOffset) + " lies outside the section");
      }
      section.headerSize = dataOffset;
      if ((attributes & g::ProcessingRequired) != 0) {
        section.unread = "EFI_GUIDED_SECTION_PROCESSING_REQUIRED";
        return support::Ok();
      }
      return nested(dataOffset);
    }
    case t::Disposable:
      return nested(section.headerSize);
    case t::Pe32:
    case t::Te: {
      const auto image = ReadXipImage(data(), section.type == t::Te ? ImageFormat::Te : ImageFormat::Pe32);
      if (!image) return Fail(image.error());
      // The image begins after the section header, and its address in flash is what runBase and
      // the checks in AddImageProblems start from.
      section.image = Image{*image, address + section.headerSize};
      return support::Ok();
    }
    case t::PeiDepex:
    case t::DxeDepex:
    case t::MmDepex: {
      auto depex = ParseDepex(data());
      if (!depex) return Fail(depex.error());
      section.depex = std::move(*depex);
      return support::Ok();
    }
    case t::Version: {
      namespace v = version_section;
      SUPPORT_TRY(need(2));
      section.buildNumber = *support::ReadLe16(data(), v::BuildNumber);
      section.text = Utf16Text(data().subspan(v::VersionString));
      return support::Ok();
    }
    case t::UserInterface:
      section.text = Utf16Text(data());
      return support::Ok();
    case t::FreeformSubtypeGuid:
      SUPPORT_TRY(need(16));
      // The GUID is read before headerSize grows, since data() would begin after it from then on.
      section.guid = support::GuidAt(data(), 0);
      section.headerSize += 16;
      return support::Ok();
    case t::FirmwareVolumeImage: {
      SUPPORT_TRY_ASSIGN(Volume volume, ParseVolume(section.dataOffset(), section.dataSize(), address + section.headerSize,
                                                    depth + 1, false));
      section.volumes.push_back(std::move(volume));
      return support::Ok();
    }
    default:
      return support::Ok();
  }
}

// Declared ahead because the three functions call each other in a circle: a file's sections may
// hold volumes, which hold files.
void AddImageProblems(const std::string &where, const std::vector<Section> &sections, uint8_t fileType,
                      std::vector<std::string> &problems);

// A file in a volume is checked for where its images lie as well; a file
// alone has not been placed yet.
void AddFileProblems(const File &file, bool placed, std::vector<std::string> &problems) {
  const std::string where = FileAt(file.name, file.offset);
  // Has to come before the valid() test, which is false for a duplicate and would drop the
  // message. Deleted and superseded files leave at that test without a line.
  if (file.duplicateOf) {
    problems.push_back(where + ": a second file in force of the name of the file at " + Hex32(*file.duplicateOf) +
                       ", which alone is taken: PI gives each file of a volume a name of its own");
  }
  if (!file.valid()) return;
  if (!file.headerChecksum.valid()) {
    problems.push_back(where + ": header checksum " + Hex(file.headerChecksum.stored) + " is invalid (" +
                       Hex(file.headerChecksum.expected) + " would make the header sum to zero)");
  }
  if (!file.dataChecksum.valid()) {
    problems.push_back(where + ": data checksum " + Hex(file.dataChecksum.stored) + " is invalid (" +
                       Hex(file.dataChecksum.expected) +
                       ((file.attributes & ffs_attrib::Checksum) != 0 ? " would make the data sum to zero)" : " without FFS_ATTRIB_CHECKSUM)"));
  }
  if (placed) AddImageProblems(where, file.sections, file.type, problems);
}

void AddVolumeProblems(const Volume &volume, std::vector<std::string> &problems) {
  const std::string where = VolumeAt(volume.offset);
  if (!volume.headerChecksum.valid()) {
    problems.push_back(where + ": header checksum " + Hex(volume.headerChecksum.stored) + " is invalid (" +
                       Hex(volume.headerChecksum.expected) + " would make the header sum to zero)");
  }
  // Summed in 64 bits, since the product of two 32-bit fields can exceed 32: 0x10000 blocks of
  // 0x10000 bytes make 0x100000000.
  uint64_t mapped = 0;
  for (const BlockRun &run : volume.blockMap) mapped += uint64_t(run.blocks) * run.length;
  if (mapped != volume.length) {
    problems.push_back(where + ": the block map covers " + Hex(mapped) + " bytes, FvLength is " +
                       Hex(volume.length));
  }
  for (const File &file : volume.files) AddFileProblems(file, true, problems);
}

void AddImageProblems(const std::string &where, const std::vector<Section> &sections, uint8_t fileType,
                      std::vector<std::string> &problems) {
  ForEachSection(sections, [&](const Section &section, unsigned) {
    // Nested volumes are checked before the early return, so they are covered whatever the type of
    // the file around them; their own files are judged by their own types.
    for (const Volume &volume : section.volumes) AddVolumeProblems(volume, problems);
    if (!section.image || !ExecutesInPlace(fileType)) return;
    const Image &image = *section.image;
    if (!image.image.notInPlace.empty()) {
      problems.push_back(where + ": its image cannot run in place: " + image.image.notInPlace);
    } else if (!image.rebased()) {
      problems.push_back(where + ": its image runs at " + Hex32(image.runBase()) + " but is fixed up for " +
                         Hex32(image.image.imageBase));
    }
    // Checked apart from the fixups, so one image can yield two lines. Zero is excluded because
    // the remainder would divide by it. A base of 0xffc01234 with 0x20-byte sections leaves 0x14
    // and is reported.
    if (image.image.sectionAlignment != 0 && image.runBase() % image.image.sectionAlignment != 0) {
      problems.push_back(where + ": its image base " + Hex32(image.runBase()) + " is not aligned to its " +
                         std::to_string(image.image.sectionAlignment) + "-byte sections");
    }
  });
}

}  // namespace

// The answer can change from true to false when SettleNames sets supersededBy or duplicateOf.
bool File::valid() const {
  return !duplicateOf && (stateBit == file_state::DataValid || (stateBit == file_state::MarkedForUpdate && !supersededBy));
}
bool Volume::erasePolarity() const { return (attributes & fvb::ErasePolarity) != 0; }

// Relies on the sectioned types being one unbroken range of values; the contents of files outside
// it are not read as sections.
bool IsSectioned(uint8_t type) {
  return type >= file_type::Freeform && type <= file_type::MmCoreStandalone;
}

bool ExecutesInPlace(uint8_t type) {
  return type == file_type::SecurityCore || type == file_type::PeiCore || type == file_type::Peim ||
         type == file_type::CombinedPeimDriver;
}

Expected<Volume> ReadVolume(std::span<const uint8_t> bytes, uint32_t address) {
  if (bytes.size() > MaxVolumeFileSize) return Fail("a volume of " + std::to_string(bytes.size()) + " bytes is too large");
  // Ending exactly at 4 GiB is allowed: 0x400000 bytes at 0xffc00000 pass. With this bound, the
  // 32-bit address of any byte inside the volume cannot wrap.
  if (uint64_t(address) + bytes.size() > (uint64_t(1) << 32)) {
    return Fail("a volume of " + std::to_string(bytes.size()) + " bytes at " + Hex32(address) + " runs past 4 GiB");
  }
  return Walker(bytes).ParseVolume(0, uint32_t(bytes.size()), address, 0, true);
}

Expected<File> ReadFfsFile(std::span<const uint8_t> bytes, uint32_t address, bool erasePolarity) {
  if (bytes.size() > MaxVolumeFileSize) return Fail("a file of " + std::to_string(bytes.size()) + " bytes is too large");
  if (uint64_t(address) + bytes.size() > (uint64_t(1) << 32)) return Fail("the file runs past 4 GiB at " + Hex32(address));
  // No volume header is there to say which file system applies, so large files are accepted.
  // SettleNames does not run either, leaving a lone file neither superseded nor duplicate.
  SUPPORT_TRY_ASSIGN(File file, Walker(bytes).ParseFile(0, uint32_t(bytes.size()), address, erasePolarity, true, 0));
  if (file.size != bytes.size()) {
    return Fail("the FFS file is " + std::to_string(file.size) + " bytes, followed by " +
                std::to_string(bytes.size() - file.size) + " more");
  }
  return file;
}

std::vector<std::string> Problems(const Volume &volume) {
  std::vector<std::string> problems;
  AddVolumeProblems(volume, problems);
  return problems;
}

std::vector<std::string> Problems(const File &file) {
  std::vector<std::string> problems;
  AddFileProblems(file, false, problems);
  return problems;
}

// Visits a section before its children, with depth 0 for the outermost. Volumes inside a section
// are not entered; a visitor that wants them goes through section.volumes itself, as
// AddImageProblems does.
void ForEachSection(const std::vector<Section> &sections, const std::function<void(const Section &, unsigned)> &visit) {
  // Held in a named std::function so that the lambda can call itself.
  const std::function<void(const std::vector<Section> &, unsigned)> walk = [&](const std::vector<Section> &level, unsigned depth) {
    for (const Section &section : level) {
      visit(section, depth);
      walk(section.sections, depth + 1);
    }
  };
  walk(sections, 0);
}

}  // namespace fv
