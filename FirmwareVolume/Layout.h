// The firmware storage layouts of PI Volume 3 (firmware volume header, FFS
// file header, section headers, PEI dependency expressions) and the TE
// image header, as offsets and constants. Every structure is little-endian
// and byte-packed; the static_asserts hold each header's size to the sum of
// its fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "Support/Guid.h"

namespace fv {

// EFI_FIRMWARE_VOLUME_HEADER, then its block map of EFI_FV_BLOCK_MAP_ENTRY
// (NumBlocks, Length), ended by an entry of zeros.
namespace volume_header {
inline constexpr size_t ZeroVector = 0;        // UINT8[16]
inline constexpr size_t FileSystemGuid = 16;   // EFI_GUID
inline constexpr size_t FvLength = 32;         // UINT64
inline constexpr size_t Signature = 40;        // UINT32 "_FVH"
inline constexpr size_t Attributes = 44;       // EFI_FVB_ATTRIBUTES_2 (UINT32)
inline constexpr size_t HeaderLength = 48;     // UINT16
inline constexpr size_t Checksum = 50;         // UINT16
inline constexpr size_t ExtHeaderOffset = 52;  // UINT16
inline constexpr size_t Reserved = 54;         // UINT8
inline constexpr size_t Revision = 55;         // UINT8
inline constexpr size_t BlockMap = 56;
inline constexpr size_t BlockMapEntrySize = 8;
static_assert(BlockMap == Revision + 1 && Revision == Reserved + 1 && Reserved == ExtHeaderOffset + 2 &&
              ExtHeaderOffset == Checksum + 2 && Checksum == HeaderLength + 2 && HeaderLength == Attributes + 4 &&
              Attributes == Signature + 4 && Signature == FvLength + 8 && FvLength == FileSystemGuid + 16);
inline constexpr uint32_t SignatureValue = 0x4856465f;  // "_FVH"
inline constexpr uint8_t RevisionValue = 2;             // EFI_FVH_REVISION
}  // namespace volume_header

// EFI_FIRMWARE_VOLUME_EXT_HEADER: FvName, ExtHeaderSize.
namespace volume_ext_header {
inline constexpr size_t FvName = 0;
inline constexpr size_t ExtHeaderSize = 16;
inline constexpr size_t Size = 20;
}  // namespace volume_ext_header

// EFI_FVB_ATTRIBUTES_2 bits.
namespace fvb {
inline constexpr uint32_t ReadDisabledCap = 0x00000001;
inline constexpr uint32_t ReadEnabledCap = 0x00000002;
inline constexpr uint32_t ReadStatus = 0x00000004;
inline constexpr uint32_t StickyWrite = 0x00000200;
inline constexpr uint32_t MemoryMapped = 0x00000400;
inline constexpr uint32_t ErasePolarity = 0x00000800;
// EFI_FVB2_ALIGNMENT: log2 of the alignment the volume needs in memory.
inline constexpr uint32_t AlignmentMask = 0x001f0000;
inline constexpr unsigned AlignmentShift = 16;
}  // namespace fvb

// EFI_FIRMWARE_FILE_SYSTEM2_GUID and EFI_FIRMWARE_FILE_SYSTEM3_GUID (which
// allows files of 16 MiB and more, with EFI_FFS_FILE_HEADER2).
inline constexpr support::Guid FileSystem2Guid =
    support::MakeGuid(0x8c8ce578, 0x8a3d, 0x4f1c, {0x99, 0x35, 0x89, 0x61, 0x85, 0xc3, 0x2d, 0xd3});
inline constexpr support::Guid FileSystem3Guid =
    support::MakeGuid(0x5473c07a, 0x3dcb, 0x4dca, {0xbd, 0x6f, 0x1e, 0x96, 0x89, 0xe7, 0x34, 0x9a});

// EFI_FFS_FILE_HEADER; EFI_FFS_FILE_HEADER2 adds the UINT64 ExtendedSize
// when FFS_ATTRIB_LARGE_FILE is set (and Size is then zero).
namespace file_header {
inline constexpr size_t Name = 0;            // EFI_GUID
inline constexpr size_t HeaderChecksum = 16;  // IntegrityCheck.Checksum.Header
inline constexpr size_t FileChecksum = 17;    // IntegrityCheck.Checksum.File
inline constexpr size_t Type = 18;            // EFI_FV_FILETYPE
inline constexpr size_t Attributes = 19;      // EFI_FFS_FILE_ATTRIBUTES
inline constexpr size_t Size = 20;            // UINT8[3]
inline constexpr size_t State = 23;           // EFI_FFS_FILE_STATE
inline constexpr size_t HeaderSize = 24;
inline constexpr size_t ExtendedSize = 24;  // UINT64, EFI_FFS_FILE_HEADER2 only
inline constexpr size_t Header2Size = 32;
static_assert(HeaderSize == State + 1 && State == Size + 3 && Size == Attributes + 1 && Attributes == Type + 1 &&
              Type == FileChecksum + 1 && FileChecksum == HeaderChecksum + 1 && HeaderChecksum == Name + 16);
static_assert(Header2Size == ExtendedSize + 8);
// Files begin on 8-byte boundaries of the volume.
inline constexpr uint32_t FileAlignment = 8;
// IntegrityCheck.Checksum.File of a file without FFS_ATTRIB_CHECKSUM.
inline constexpr uint8_t NoFileChecksum = 0xaa;
}  // namespace file_header

// EFI_FFS_FILE_ATTRIBUTES.
namespace ffs_attrib {
inline constexpr uint8_t LargeFile = 0x01;
inline constexpr uint8_t DataAlignment2 = 0x02;
inline constexpr uint8_t Fixed = 0x04;
inline constexpr uint8_t DataAlignment = 0x38;  // 3 bits: an index into DataAlignments
inline constexpr unsigned DataAlignmentShift = 3;
inline constexpr uint8_t Checksum = 0x40;
// The alignment of a file's data that each value of FFS_ATTRIB_DATA_ALIGNMENT asks for.
inline constexpr uint32_t DataAlignments[8] = {1, 16, 128, 512, 1024, 4 * 1024, 32 * 1024, 64 * 1024};
}  // namespace ffs_attrib

// EFI_FFS_FILE_STATE bits, as written with an erase polarity of 0 (a volume
// of polarity 1 stores each bit inverted). The highest bit set is the state.
namespace file_state {
inline constexpr uint8_t HeaderConstruction = 0x01;
inline constexpr uint8_t HeaderValid = 0x02;
inline constexpr uint8_t DataValid = 0x04;
inline constexpr uint8_t MarkedForUpdate = 0x08;
inline constexpr uint8_t Deleted = 0x10;
inline constexpr uint8_t HeaderInvalid = 0x20;
}  // namespace file_state

// EFI_FV_FILETYPE values.
namespace file_type {
inline constexpr uint8_t Raw = 0x01;
inline constexpr uint8_t Freeform = 0x02;
inline constexpr uint8_t SecurityCore = 0x03;
inline constexpr uint8_t PeiCore = 0x04;
inline constexpr uint8_t DxeCore = 0x05;
inline constexpr uint8_t Peim = 0x06;
inline constexpr uint8_t Driver = 0x07;
inline constexpr uint8_t CombinedPeimDriver = 0x08;
inline constexpr uint8_t Application = 0x09;
inline constexpr uint8_t Mm = 0x0a;
inline constexpr uint8_t FirmwareVolumeImage = 0x0b;
inline constexpr uint8_t CombinedMmDxe = 0x0c;
inline constexpr uint8_t MmCore = 0x0d;
inline constexpr uint8_t MmStandalone = 0x0e;
inline constexpr uint8_t MmCoreStandalone = 0x0f;
inline constexpr uint8_t FfsPad = 0xf0;
}  // namespace file_type

// EFI_COMMON_SECTION_HEADER (Size[3], Type); EFI_COMMON_SECTION_HEADER2
// adds a UINT32 ExtendedSize when Size is 0xffffff.
namespace section_header {
inline constexpr size_t Size = 0;
inline constexpr size_t Type = 3;
inline constexpr size_t HeaderSize = 4;
inline constexpr size_t ExtendedSize = 4;
inline constexpr size_t Header2Size = 8;
inline constexpr uint32_t SizeEscape = 0xffffff;
// Sections begin on 4-byte boundaries of their file.
inline constexpr uint32_t Alignment = 4;
}  // namespace section_header

// EFI_SECTION_TYPE values.
namespace section_type {
inline constexpr uint8_t Compression = 0x01;
inline constexpr uint8_t GuidDefined = 0x02;
inline constexpr uint8_t Disposable = 0x03;
inline constexpr uint8_t Pe32 = 0x10;
inline constexpr uint8_t Pic = 0x11;
inline constexpr uint8_t Te = 0x12;
inline constexpr uint8_t DxeDepex = 0x13;
inline constexpr uint8_t Version = 0x14;
inline constexpr uint8_t UserInterface = 0x15;
inline constexpr uint8_t Compatibility16 = 0x16;
inline constexpr uint8_t FirmwareVolumeImage = 0x17;
inline constexpr uint8_t FreeformSubtypeGuid = 0x18;
inline constexpr uint8_t Raw = 0x19;
inline constexpr uint8_t PeiDepex = 0x1b;
inline constexpr uint8_t MmDepex = 0x1c;
}  // namespace section_type

// The fields after the common header of the sections that have them.
namespace compression_section {
inline constexpr size_t UncompressedLength = 0;  // UINT32
inline constexpr size_t CompressionType = 4;     // UINT8: 0 EFI_NOT_COMPRESSED, 1 EFI_STANDARD_COMPRESSION
inline constexpr size_t Size = 5;
inline constexpr uint8_t NotCompressed = 0;
inline constexpr uint8_t StandardCompression = 1;
}  // namespace compression_section
namespace guid_defined_section {
inline constexpr size_t SectionDefinitionGuid = 0;  // EFI_GUID
inline constexpr size_t DataOffset = 16;            // UINT16, from the start of the section
inline constexpr size_t Attributes = 18;            // UINT16
inline constexpr size_t Size = 20;
inline constexpr uint16_t ProcessingRequired = 0x01;  // EFI_GUIDED_SECTION_PROCESSING_REQUIRED
}  // namespace guid_defined_section
namespace version_section {
inline constexpr size_t BuildNumber = 0;    // UINT16, then the CHAR16 VersionString with its NUL
inline constexpr size_t VersionString = 2;
}  // namespace version_section

// Opcodes of a dependency expression.
namespace depex_opcode {
inline constexpr uint8_t Before = 0x00;  // + EFI_GUID
inline constexpr uint8_t After = 0x01;   // + EFI_GUID
inline constexpr uint8_t Push = 0x02;    // + EFI_GUID
inline constexpr uint8_t And = 0x03;
inline constexpr uint8_t Or = 0x04;
inline constexpr uint8_t Not = 0x05;
inline constexpr uint8_t True = 0x06;
inline constexpr uint8_t False = 0x07;
inline constexpr uint8_t End = 0x08;
inline constexpr uint8_t Sor = 0x09;
}  // namespace depex_opcode

// EFI_TE_IMAGE_HEADER: the Terse Executable header that takes the place of
// a PE32 image's DOS, PE and optional headers; section headers follow it.
namespace te_header {
inline constexpr size_t Signature = 0;            // UINT16 "VZ"
inline constexpr size_t Machine = 2;              // UINT16
inline constexpr size_t NumberOfSections = 4;     // UINT8
inline constexpr size_t Subsystem = 5;            // UINT8
inline constexpr size_t StrippedSize = 6;         // UINT16: bytes of the PE32 image removed before the section table
inline constexpr size_t AddressOfEntryPoint = 8;  // UINT32
inline constexpr size_t BaseOfCode = 12;          // UINT32
inline constexpr size_t ImageBase = 16;           // UINT64: the base of the PE32 image it came from
inline constexpr size_t BaseRelocationDirectory = 24;  // EFI_IMAGE_DATA_DIRECTORY: RVA, Size
inline constexpr size_t DebugDirectory = 32;           // EFI_IMAGE_DATA_DIRECTORY
inline constexpr size_t Size = 40;
static_assert(Size == DebugDirectory + 8 && DebugDirectory == BaseRelocationDirectory + 8 &&
              BaseRelocationDirectory == ImageBase + 8 && ImageBase == BaseOfCode + 4 &&
              BaseOfCode == AddressOfEntryPoint + 4 && AddressOfEntryPoint == StrippedSize + 2 &&
              StrippedSize == Subsystem + 1 && Subsystem == NumberOfSections + 1 && NumberOfSections == Machine + 2 &&
              Machine == Signature + 2);
inline constexpr uint16_t SignatureValue = 0x5a56;  // "VZ"
inline constexpr size_t SectionHeaderSize = 40;     // as in PE/COFF
}  // namespace te_header

// Names for the listing: the PI names without their prefix, lower case.
std::string_view FileTypeName(uint8_t type);
std::string_view SectionTypeName(uint8_t type);

}  // namespace fv
