// Images that run in place from flash: a PE32 image, or its Terse
// Executable (TE) form, read from the bytes of an image section, placed at
// a flash address and rebased there.
//
// A PE32 image runs in place when every section lies at the file offset its
// RVA names; it then runs with its first byte (the DOS header) at the base.
// The TE form drops the StrippedSize bytes before the section table and puts
// the 40-byte TE header in their place, so a TE image whose header lies at
// address A runs with the base of the image it came from at
// A + 40 - StrippedSize; its ImageBase field holds that base, the section
// headers and relocations keep the RVAs of the PE32 image.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "PeImage/PeImage.h"
#include "Support/Expected.h"

namespace fv {

enum class ImageFormat { Pe32, Te };

struct XipImage {
  ImageFormat format = ImageFormat::Pe32;
  uint32_t imageBase = 0;  // the base the image's fixups are applied for
  uint32_t entryRva = 0;
  uint32_t sizeOfImage = 0;  // PE32: SizeOfImage; TE: the RVA past its last section
  uint32_t sectionAlignment = 0;  // TE: the largest power of two that divides every section's RVA, at most 4 KiB
  uint16_t strippedSize = 0;  // TE only
  uint16_t machine = 0;
  uint16_t subsystem = 0;
  // Empty when every section lies at its RVA (a TE image: at its RVA less
  // StrippedSize, plus 40); otherwise why the image cannot run in place.
  std::string notInPlace;
  std::vector<uint32_t> fixups;  // offsets in the image's bytes of its 32-bit fixups
  // Its section headers as the PE32 image has them: RVAs, and file offsets
  // of that image's file (a TE image's bytes lie RunBase(0) before them).
  std::vector<pe::Section> sections;

  // The base the image runs with when its first byte lies at address.
  uint32_t RunBase(uint32_t address) const;
};

// The image in a PE32 or TE section's data; a malformed header, a section or
// fixup outside the bytes, or an image not for IA-32 is one line of error.
support::Expected<XipImage> ReadXipImage(std::span<const uint8_t> bytes, ImageFormat format);

// The image as the PE32 image it is or came from, as it lies: a PE32
// image parsed; a TE image's sections, entry point, base and fixups at the
// RVAs of the PE32 image, over its bytes placed at those RVAs, the headers
// it stripped read as zeros. A TE image keeps no export or import table.
support::Expected<pe::Image> Pe32View(std::span<const uint8_t> bytes, const XipImage &image);

// Applies the fixups for the image's first byte at address and writes the
// new base into its header; an image that cannot run in place is refused.
support::Done RebaseInPlace(std::span<uint8_t> bytes, const XipImage &image, uint32_t address);

// The TE form of a PE32 image: the TE header, the section table and every
// byte after it. The image must run in place and have at most 255 sections.
support::Expected<std::vector<uint8_t>> ToTe(const pe::Image &image);

}  // namespace fv
