// A parsed view of a firmware volume (PI Volume 3): its header and block
// map, its files with their GUIDs, types, attributes, states and checksums,
// their sections (encapsulated ones and the volumes inside volume-image
// sections among them), dependency expressions, and the images with the
// address each runs at in place.
//
// Every size is checked against what encloses it, nesting is bounded, and
// so are the counts of files and sections, so that no input can make the
// reader run long or hold more than a small multiple of its bytes. What
// cannot be walked safely (a size past what encloses it, a file or section
// too short for its header, a malformed dependency expression or image) is
// one line of error; checksums that do not hold are recorded, and Problems
// names them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "FirmwareVolume/Depex.h"
#include "FirmwareVolume/XipImage.h"
#include "Support/Expected.h"
#include "Support/Guid.h"

namespace fv {

// Volumes inside volume-image sections and encapsulation sections together.
inline constexpr unsigned MaxNesting = 8;
// Files and sections of one input together.
inline constexpr size_t MaxItems = 65536;
// The largest input the tools read.
inline constexpr uint64_t MaxVolumeFileSize = 64 << 20;

struct Checksum {
  uint32_t stored = 0;
  uint32_t expected = 0;  // the value that makes the sum hold
  bool valid() const { return stored == expected; }
};

struct Image {
  XipImage image;
  uint32_t address = 0;  // where its first byte lies in flash
  uint32_t runBase() const { return image.RunBase(address); }
  // Fixed up for where it lies: its fixups were applied for the base it runs with there.
  bool rebased() const { return image.imageBase == runBase(); }
  uint32_t entryPoint() const { return runBase() + image.entryRva; }
};

struct Volume;

struct Section {
  uint8_t type = 0;
  uint32_t offset = 0;  // of its header, in the bytes read
  uint32_t size = 0;    // header included
  // Up to where its data or nested sections begin: the common header
  // (EFI_COMMON_SECTION_HEADER, or EFI_COMMON_SECTION_HEADER2 with its
  // extended size) and the fields of its type after it.
  uint32_t headerSize = 0;
  uint32_t commonHeaderSize = 0;  // the common header alone
  uint32_t dataOffset() const { return offset + headerSize; }
  uint32_t dataSize() const { return size - headerSize; }

  std::vector<Section> sections;    // inside an encapsulation section
  std::vector<Volume> volumes;      // inside a volume-image section (at most one)
  std::optional<Depex> depex;       // dependency sections
  std::optional<Image> image;       // PE32 and TE sections
  std::optional<std::string> text;  // user-interface name, version string (UTF-8)
  uint16_t buildNumber = 0;         // version sections
  std::optional<support::Guid> guid;  // GUID-defined and freeform-subtype sections
  // Compressed or GUID-defined contents this reader does not unpack, whose
  // sections are then not listed: why, "EFI_STANDARD_COMPRESSION" (or
  // "CompressionType N") or "EFI_GUIDED_SECTION_PROCESSING_REQUIRED".
  std::string unread;
};

struct File {
  support::Guid name{};
  uint8_t type = 0;
  uint8_t attributes = 0;
  uint8_t state = 0;  // as stored
  uint32_t offset = 0;
  uint32_t size = 0;  // header included
  uint32_t headerSize = 0;
  uint32_t dataOffset() const { return offset + headerSize; }
  uint32_t dataSize() const { return size - headerSize; }
  Checksum headerChecksum;
  Checksum dataChecksum;  // 0xaa expected without FFS_ATTRIB_CHECKSUM
  uint32_t dataAlignment = 1;  // as FFS_ATTRIB_DATA_ALIGNMENT asks
  // The state bit in force (file_state), with erase polarity undone.
  uint8_t stateBit = 0;
  // A file marked for update whose successor, a data-valid file of the same
  // name in the volume, has replaced it: where that file lies.
  std::optional<uint32_t> supersededBy;
  // A file of the name of one in force before it in the volume (pad files
  // apart), which no update leaves behind: where that file lies.
  std::optional<uint32_t> duplicateOf;
  // EFI_FILE_DATA_VALID, or EFI_FILE_MARKED_FOR_UPDATE with no successor
  // yet, and no duplicate: a file the dispatcher and the firmware-file
  // services see.
  bool valid() const;
  bool sectioned = false;  // of a type made of sections, which are then listed
  std::vector<Section> sections;
};

struct BlockRun {
  uint32_t blocks = 0;
  uint32_t length = 0;
};

struct Volume {
  uint32_t offset = 0;   // in the bytes read
  uint32_t address = 0;  // where it lies in flash
  uint64_t length = 0;
  support::Guid fileSystem{};
  uint32_t attributes = 0;
  uint16_t headerLength = 0;
  uint8_t revision = 0;
  Checksum headerChecksum;
  std::optional<support::Guid> name;  // from the extended header
  std::vector<BlockRun> blockMap;
  bool erasePolarity() const;
  std::vector<File> files;
  uint32_t freeOffset = 0;  // the erased space after the last file, to the end
  uint32_t freeSize = 0;
};

// The volume in bytes, whose first byte lies at address in flash; the
// volume must fill the bytes exactly.
support::Expected<Volume> ReadVolume(std::span<const uint8_t> bytes, uint32_t address);
// One FFS file alone (a .ffs), as if it lay at address in a volume of the
// given erase polarity.
support::Expected<File> ReadFfsFile(std::span<const uint8_t> bytes, uint32_t address, bool erasePolarity = true);

// Each check that does not hold, one line apiece: checksums of the volume
// header and of valid files, the block map, and the images of
// execute-in-place files that cannot run where they lie in the volume (not
// fixed up for it, or not aligned); a file alone has only its checksums.
std::vector<std::string> Problems(const Volume &volume);
std::vector<std::string> Problems(const File &file);

// The depth-first walk of a file's sections, nested ones after their parent.
void ForEachSection(const std::vector<Section> &sections, const std::function<void(const Section &, unsigned depth)> &visit);

// Whether files of this type run from flash in the PEI phase.
bool ExecutesInPlace(uint8_t fileType);
bool IsSectioned(uint8_t fileType);

}  // namespace fv
