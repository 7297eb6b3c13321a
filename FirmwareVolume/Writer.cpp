#include "FirmwareVolume/Writer.h"

#include <algorithm>
#include <bit>
#include <map>

#include "FirmwareVolume/Integrity.h"
#include "FirmwareVolume/Volume.h"
#include "Support/HexText.h"
#include "Support/LittleEndian.h"
#include "Support/Text.h"

namespace fv {
namespace {

using support::Expected;
using support::Fail;

// The largest FFS2 file: its size has 24 bits.
constexpr uint64_t MaxFileSize = 0xffffff;
// The logical state of a file ready for use, and how a volume stores it.
constexpr uint8_t ValidState = file_state::HeaderConstruction | file_state::HeaderValid | file_state::DataValid;
uint8_t StoredState(bool erasePolarity) { return erasePolarity ? uint8_t(~ValidState) : ValidState; }

void AppendSection(std::vector<uint8_t> &body, uint8_t type, std::span<const uint8_t> data) {
  body.resize(AlignUp(body.size(), section_header::Alignment), 0);
  support::AppendLe(body, section_header::HeaderSize + data.size(), 3);
  body.push_back(type);
  body.insert(body.end(), data.begin(), data.end());
}

// UTF-8 text as NUL-terminated UTF-16; bytes that are not UTF-8 become U+FFFD.
std::vector<uint8_t> Utf16(std::string_view text) {
  std::vector<uint8_t> out;
  for (size_t at = 0; at < text.size();) {
    const auto character = support::NextUtf8(text, at);
    at += character ? character->length : 1;
    const char32_t point = character ? character->point : 0xfffd;
    if (point < 0x10000) {
      support::AppendLe(out, point, 2);
    } else {
      support::AppendLe(out, 0xd800 + ((point - 0x10000) >> 10), 2);
      support::AppendLe(out, 0xdc00 + ((point - 0x10000) & 0x3ff), 2);
    }
  }
  support::AppendLe(out, 0, 2);
  return out;
}

uint8_t DepexSectionType(uint8_t fileType) {
  switch (fileType) {
    case file_type::Peim:
    case file_type::CombinedPeimDriver:
      return section_type::PeiDepex;
    case file_type::Mm:
    case file_type::MmStandalone:
      return section_type::MmDepex;
    default:
      return section_type::DxeDepex;
  }
}

// The FFS_ATTRIB_DATA_ALIGNMENT index of the smallest data alignment of at
// least alignment bytes; empty past 64 KiB.
std::optional<uint8_t> AlignmentIndex(uint32_t alignment) {
  for (uint8_t index = 0; index < std::size(ffs_attrib::DataAlignments); ++index) {
    if (ffs_attrib::DataAlignments[index] >= alignment) return index;
  }
  return std::nullopt;
}

// A file of type with body after its header: size, attributes, both checksums, state.
std::vector<uint8_t> FileWithBody(const support::Guid &name, uint8_t type, uint8_t attributes,
                                  std::span<const uint8_t> body, bool erasePolarity) {
  namespace h = file_header;
  std::vector<uint8_t> file(h::HeaderSize, 0);
  std::copy(name.begin(), name.end(), file.begin());
  file[h::Type] = type;
  file[h::Attributes] = attributes;
  support::PutLe(&file[h::Size], h::HeaderSize + body.size(), 3);
  file[h::HeaderChecksum] = uint8_t(-FileHeaderSum(file));
  file[h::FileChecksum] = (attributes & ffs_attrib::Checksum) != 0 ? uint8_t(-Sum8(body)) : h::NoFileChecksum;
  file[h::State] = StoredState(erasePolarity);
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// A pad file of size bytes (at least its header), its data erased.
std::vector<uint8_t> PadFile(uint64_t size, bool erasePolarity) {
  const std::vector<uint8_t> body(size - file_header::HeaderSize, erasePolarity ? 0xff : 0x00);
  return FileWithBody(support::Guid{}, file_type::FfsPad, 0, body, erasePolarity);
}

}  // namespace

Expected<std::vector<uint8_t>> BuildFfsFile(const FileSpec &spec, const pe::Image &pe) {
  std::vector<uint8_t> image = pe.file;
  if (spec.format == ImageFormat::Te) {
    SUPPORT_TRY_ASSIGN(image, ToTe(pe));
  }
  SUPPORT_TRY_ASSIGN(const XipImage xip, ReadXipImage(image, spec.format));
  if (spec.alignment == 0 || !std::has_single_bit(spec.alignment)) {
    return Fail("alignment " + std::to_string(spec.alignment) + " is not a power of two");
  }
  const uint32_t alignment = std::max(spec.alignment, xip.sectionAlignment);
  // Every file's data starts on an 8-byte boundary of its volume: a smaller
  // alignment needs no attribute.
  const auto index = alignment <= file_header::FileAlignment ? std::optional<uint8_t>(0) : AlignmentIndex(alignment);
  if (!index) return Fail("the image needs " + std::to_string(alignment) + "-byte alignment, more than an FFS file gives");
  // The file's data starts at its attribute's alignment, and at least on an
  // 8-byte boundary, where every file starts and its header ends.
  const uint32_t dataAlignment = std::max(ffs_attrib::DataAlignments[*index], file_header::FileAlignment);
  if (alignment > dataAlignment) return Fail("cannot align the image to " + std::to_string(alignment) + " bytes");

  const uint8_t depexType = DepexSectionType(spec.type);
  if (spec.depex && depexType == section_type::PeiDepex) {
    if (const std::string opcode = NotPeiOpcode(*spec.depex); !opcode.empty()) return Fail(opcode);
  }
  std::vector<uint8_t> body;
  if (spec.depex) AppendSection(body, depexType, EncodeDepex(*spec.depex));
  // The image's base (its first byte; a TE header's StrippedSize - 40 bytes
  // later) must fall on the alignment, behind a 4-byte section header.
  const uint32_t baseShift = uint32_t(xip.RunBase(0) % alignment);  // how far RunBase lies past the image's first byte
  const auto imageAt = [&](uint64_t headerAt) { return AlignUp(headerAt, section_header::Alignment) + section_header::HeaderSize; };
  const auto aligned = [&](uint64_t dataAt) { return (dataAt + baseShift) % alignment == 0; };
  if (!aligned(imageAt(body.size()))) {
    uint64_t pad = section_header::HeaderSize;
    while (!aligned(imageAt(AlignUp(body.size(), section_header::Alignment) + pad)) && pad <= alignment) {
      pad += section_header::Alignment;
    }
    if (pad > alignment) return Fail("no padding places the image on a " + std::to_string(alignment) + "-byte boundary");
    AppendSection(body, section_type::Raw, std::vector<uint8_t>(pad - section_header::HeaderSize, 0));
  }
  AppendSection(body, spec.format == ImageFormat::Te ? section_type::Te : section_type::Pe32, image);
  if (!spec.uiName.empty()) AppendSection(body, section_type::UserInterface, Utf16(spec.uiName));
  if (spec.version) {
    std::vector<uint8_t> version;
    support::AppendLe(version, spec.buildNumber, 2);
    const auto text = Utf16(*spec.version);
    version.insert(version.end(), text.begin(), text.end());
    AppendSection(body, section_type::Version, version);
  }
  if (file_header::HeaderSize + body.size() > MaxFileSize) return Fail("the file would exceed the 16 MiB an FFS2 file holds");
  const uint8_t attributes = uint8_t((spec.dataChecksum ? ffs_attrib::Checksum : 0) | *index << ffs_attrib::DataAlignmentShift);
  return FileWithBody(spec.name, spec.type, attributes, body, true);
}

Expected<std::vector<uint8_t>> BuildSectionFile(const support::Guid &name, uint8_t type,
                                                const std::vector<SectionSpec> &sections) {
  std::vector<uint8_t> body;
  for (const SectionSpec &section : sections) {
    if (file_header::HeaderSize + AlignUp(body.size(), section_header::Alignment) + section_header::HeaderSize +
            section.data.size() > MaxFileSize) {
      return Fail("the file would exceed the 16 MiB an FFS2 file holds");
    }
    AppendSection(body, section.type, section.data);
  }
  return FileWithBody(name, type, ffs_attrib::Checksum, body, true);
}

Expected<std::vector<uint8_t>> BuildVolume(const VolumeSpec &spec, const std::vector<std::vector<uint8_t>> &inputs) {
  namespace h = volume_header;
  if (spec.blockSize == 0) return Fail("a block size of 0");
  const uint8_t erased = spec.erasePolarity ? 0xff : 0x00;
  constexpr uint32_t HeaderLength = h::BlockMap + 2 * h::BlockMapEntrySize;  // one run of blocks and the closing entry
  std::vector<uint8_t> volume(HeaderLength, 0);
  uint32_t largestAlignment = file_header::FileAlignment;
  // Every file goes in data valid, so a second file of a name would be one
  // the reader cannot take: PI gives each file of a volume a name of its
  // own, pad files apart.
  std::map<support::Guid, size_t> named;  // the input of each name
  for (size_t index = 0; index < inputs.size(); ++index) {
    const std::string which = "input file " + std::to_string(index + 1);
    SUPPORT_TRY_ASSIGN(const File parsed, ReadFfsFile(inputs[index], 0, true));
    if (!parsed.valid()) return Fail(which + ": not in the data-valid state of a volume of erase polarity 1");
    if (parsed.type != file_type::FfsPad) {
      if (const auto [first, added] = named.emplace(parsed.name, index); !added) {
        return Fail(which + ": named " + support::FormatGuid(parsed.name) + " as input file " +
                    std::to_string(first->second + 1) + " is: PI gives each file of a volume a name of its own");
      }
    }
    if (!parsed.headerChecksum.valid() || !parsed.dataChecksum.valid()) return Fail(which + ": its checksums do not hold");
    if (parsed.headerSize != file_header::HeaderSize) return Fail(which + ": a large file, which an FFS2 volume cannot hold");
    const uint32_t dataAlignment = std::max(parsed.dataAlignment, file_header::FileAlignment);
    largestAlignment = std::max(largestAlignment, dataAlignment);
    // A pad file (at least a header long) in front where the data would
    // otherwise miss its alignment.
    volume.resize(AlignUp(volume.size(), file_header::FileAlignment), erased);
    if ((volume.size() + parsed.headerSize) % dataAlignment != 0) {
      uint64_t pad = file_header::HeaderSize;
      while ((volume.size() + pad + parsed.headerSize) % dataAlignment != 0) pad += file_header::FileAlignment;
      const auto padFile = PadFile(pad, spec.erasePolarity);
      volume.insert(volume.end(), padFile.begin(), padFile.end());
    }
    const uint64_t at = volume.size();
    std::vector<uint8_t> file = inputs[index];
    if (spec.rebase && ExecutesInPlace(parsed.type)) {
      SUPPORT_TRY_ASSIGN(const File placed, ReadFfsFile(file, uint32_t(spec.address + at), true));
      std::optional<support::Error> failed;
      ForEachSection(placed.sections, [&](const Section &section, unsigned) {
        if (!section.image || failed) return;
        const auto bytes = std::span(file).subspan(section.dataOffset(), section.dataSize());
        auto done = RebaseInPlace(bytes, section.image->image, section.image->address);
        if (!done) {
          failed = support::Fail(which + ": " + done.error());
          return;
        }
        // Fixups that land on the image's own headers or tables can leave
        // it unreadable where it runs: refused, as a loader would refuse it.
        if (auto reread = ReadXipImage(bytes, section.image->image.format); !reread) {
          failed = support::Fail(which + ": its image, rebased to " + support::Hex32(section.image->runBase()) +
                                 ", no longer reads: " + reread.error());
        }
      });
      if (failed) return *failed;
      if ((placed.attributes & ffs_attrib::Checksum) != 0) {
        file[file_header::FileChecksum] = uint8_t(-Sum8(std::span(file).subspan(placed.headerSize)));
      }
    }
    file[file_header::State] = StoredState(spec.erasePolarity);
    volume.insert(volume.end(), file.begin(), file.end());
    if (uint64_t(spec.address) + volume.size() > (uint64_t(1) << 32)) return Fail(which + " runs past 4 GiB");
  }
  if (spec.address % largestAlignment != 0) {
    return Fail("the volume's address " + support::Hex32(spec.address) + " is not aligned to the " +
                std::to_string(largestAlignment) + " bytes its files need");
  }
  const uint64_t used = AlignUp(volume.size(), file_header::FileAlignment);
  const uint64_t size = spec.size ? *spec.size : AlignUp(used, spec.blockSize);
  if (size < used) return Fail("the files take " + std::to_string(used) + " bytes, more than the volume's " + std::to_string(size));
  if (size % spec.blockSize != 0) return Fail("the volume's size is not a whole number of " + std::to_string(spec.blockSize) + "-byte blocks");
  if (size / spec.blockSize > UINT32_MAX || uint64_t(spec.address) + size > (uint64_t(1) << 32)) {
    return Fail("the volume does not fit below 4 GiB at " + support::Hex32(spec.address));
  }
  volume.resize(size, erased);

  std::copy(FileSystem2Guid.begin(), FileSystem2Guid.end(), volume.begin() + h::FileSystemGuid);
  support::PutLe(&volume[h::FvLength], size, 8);
  support::PutLe32(&volume[h::Signature], h::SignatureValue);
  const uint32_t attributes = fvb::ReadEnabledCap | fvb::ReadStatus | fvb::StickyWrite | fvb::MemoryMapped |
                              (spec.erasePolarity ? fvb::ErasePolarity : 0) |
                              uint32_t(std::countr_zero(largestAlignment)) << fvb::AlignmentShift;
  support::PutLe32(&volume[h::Attributes], attributes);
  support::PutLe16(&volume[h::HeaderLength], HeaderLength);
  volume[h::Revision] = h::RevisionValue;
  support::PutLe32(&volume[h::BlockMap], uint32_t(size / spec.blockSize));
  support::PutLe32(&volume[h::BlockMap + 4], spec.blockSize);
  support::PutLe16(&volume[h::Checksum], uint16_t(-VolumeHeaderSum(std::span(volume).first(HeaderLength))));
  return volume;
}

}  // namespace fv
