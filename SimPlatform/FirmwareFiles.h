// The firmware volumes the platform holds, as the firmware-file services
// see them (PI Volume 3): each volume with its valid files in order, each
// file with its sections, all at their addresses in flash. Whoever lays a
// volume in flash describes it here from its own reading of the bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "Support/GuestMemory.h"
#include "Support/Guid.h"

namespace sim {

struct FirmwareSection {
  uint8_t type = 0;                  // EFI_SECTION_TYPE
  support::GuestAddress data = 0;    // past its common header (4 bytes, or 8 with the extended size)
  uint32_t size = 0;                 // of its data
};

// Files in the valid state only (EFI_FILE_DATA_VALID, or
// EFI_FILE_MARKED_FOR_UPDATE until its successor is valid), one of each
// name, pad files among them: a search of EFI_FV_FILETYPE_ALL passes over
// those.
struct FirmwareFile {
  support::GuestAddress handle = 0;  // its header: the FileHandle its PEIM is dispatched with
  support::Guid name{};
  uint8_t type = 0;                  // EFI_FV_FILETYPE
  uint32_t attributes = 0;           // EFI_FV_FILE_ATTRIBUTES
  support::GuestAddress data = 0;    // past its header
  uint32_t size = 0;                 // of its data
  // Depth first: those inside an encapsulation section right after it.
  std::vector<FirmwareSection> sections;
};

struct FirmwareVolumeRange {
  uint64_t base = 0;    // its header: the VolumeHandle
  uint64_t length = 0;
  uint32_t attributes = 0;        // EFI_FVB_ATTRIBUTES_2
  support::Guid fileSystem{};     // FvFormat
  support::Guid name{};           // from its extended header; zero without one
  std::vector<FirmwareFile> files;  // searched in the order they lie, by handle
};

// EFI_FV_FILE_ATTRIBUTES (PI Volume 3): the data's alignment as a power of
// two in bits 0-4, a file that must stay at its address, a file in
// memory-mapped flash.
inline constexpr uint32_t FvFileAttribAlignment = 0x0000001F;
inline constexpr uint32_t FvFileAttribFixed = 0x00000100;
inline constexpr uint32_t FvFileAttribMemoryMapped = 0x00000200;

}  // namespace sim
