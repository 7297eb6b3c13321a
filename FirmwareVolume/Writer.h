// Writes FFS files and firmware volumes as PI Volume 3 lays them out.
//
// An FFS file of an image holds, in this order: a dependency section (of
// the file type's kind), a RAW section as padding where the image needs it,
// the PE32 or TE image section, a user-interface section and a version
// section. The image's data is placed so that, once the file's data lies at
// the alignment its attributes ask for, the image's sections lie at their
// own alignment. Both checksums are written (the data checksum with
// FFS_ATTRIB_CHECKSUM unless asked otherwise), and the state is
// EFI_FILE_DATA_VALID as a volume of erase polarity 1 stores it.
//
// A volume places its files one after another, each on an 8-byte boundary
// and with pad files (EFI_FV_FILETYPE_FFS_PAD) where a file's data needs a
// larger alignment; images of files that run in place are rebased to the
// flash address where they land. The rest of the volume is erased free
// space, and the header carries a block map and its checksum.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "FirmwareVolume/Depex.h"
#include "FirmwareVolume/Layout.h"
#include "FirmwareVolume/XipImage.h"
#include "PeImage/PeImage.h"
#include "Support/Expected.h"

namespace fv {

// Where a volume lies unless told otherwise: the emulated platform's flash,
// at 0xfff00000, so that its images run in place there.
inline constexpr uint32_t DefaultVolumeAddress = 0xfff00000;
inline constexpr uint32_t DefaultBlockSize = 0x1000;

struct FileSpec {
  support::Guid name{};
  uint8_t type = file_type::Peim;
  std::optional<Depex> depex;  // none: no dependency section
  std::string uiName;          // empty: no user-interface section
  std::optional<std::string> version;  // the version section's string
  uint16_t buildNumber = 0;
  // The alignment the image's data needs at least; the image's own section
  // alignment applies when larger.
  uint32_t alignment = 1;
  bool dataChecksum = true;  // FFS_ATTRIB_CHECKSUM
  ImageFormat format = ImageFormat::Pe32;
};

// The FFS file of image (converted to TE when its FileSpec asks) as a standalone
// .ffs: its image keeps the base it was linked for until a volume places it.
support::Expected<std::vector<uint8_t>> BuildFfsFile(const FileSpec &spec, const pe::Image &image);

// A section of a file made of given sections: its type and its data after
// the common header.
struct SectionSpec {
  uint8_t type = section_type::Raw;
  std::vector<uint8_t> data;
};

// An FFS file of the sections in order (a freeform file of raw sections,
// say), each on a 4-byte boundary of the file: both checksums written, the
// state as BuildFfsFile writes it.
support::Expected<std::vector<uint8_t>> BuildSectionFile(const support::Guid &name, uint8_t type,
                                                         const std::vector<SectionSpec> &sections);

struct VolumeSpec {
  uint32_t address = DefaultVolumeAddress;
  uint32_t blockSize = DefaultBlockSize;
  std::optional<uint64_t> size;  // none: the files rounded up to whole blocks
  bool erasePolarity = true;
  bool rebase = true;  // images of execute-in-place files rebased to where they land
};

// A volume of FFS files (each as BuildFfsFile writes one, or any valid FFS
// file of erase polarity 1), each of a name of its own but pad files.
support::Expected<std::vector<uint8_t>> BuildVolume(const VolumeSpec &spec, const std::vector<std::vector<uint8_t>> &files);

}  // namespace fv
