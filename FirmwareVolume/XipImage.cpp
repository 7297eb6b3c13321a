/*
 * Reads PE32 and TE images into one XipImage description, rebases their bytes where they lie, and
 * converts PE32 to TE. ReadXipImage checks the bytes and records each fixup as a byte offset into
 * them; RebaseInPlace then patches at those offsets, so it needs the same bytes the description
 * was read from. TE keeps RVAs and file pointers as they were before its headers were cut, so
 * TeOffset and RunBase carry the shift between the two. An image whose sections do not lie at
 * their RVAs still reads, but its notInPlace reason makes RebaseInPlace refuse it.
 */
#include "FirmwareVolume/XipImage.h"

#include <algorithm>
#include <bit>

#include "FirmwareVolume/Layout.h"
#include "Support/HexText.h"
#include "Support/LittleEndian.h"
#include "Support/Text.h"

namespace fv {
namespace {

using support::Fail;
using support::ReadLe16;
using support::ReadLe32;

constexpr uint32_t TeHeaderSize = uint32_t(te_header::Size);
// IMAGE_REL_BASED_ABSOLUTE (padding) and IMAGE_REL_BASED_HIGHLOW, the one
// fixup an IA-32 image has.
constexpr unsigned RelocationPadding = 0;
constexpr unsigned RelocationHighLow = 3;

// The offset of a PE32 image's ImageBase field: e_lfanew + the 24 bytes of
// signature and file header + 28 into the optional header.
constexpr size_t PeNewHeaderPointer = 0x3c;
constexpr size_t PeImageBaseInOptionalHeader = 28;
constexpr size_t PeSignatureAndFileHeader = 24;
// The optional header's data directories: IMAGE_DIRECTORY_ENTRY_DEBUG, and
// how many a PE32 image has.
constexpr unsigned DebugDirectoryIndex = 6, DirectoryCount = 16;

// The largest power of two up to 4 KiB that divides every value: what a
// TE image's section RVAs tell of the alignment they need.
uint32_t CommonAlignment(const std::vector<uint32_t> &values) {
  // The lowest set bit of each value limits the result: 0x1000 and 0x240 give 0x40. With no
  // values, or only zeros, 4 KiB stands.
  uint32_t alignment = 0x1000;
  for (uint32_t value : values) {
    // Zero divides by everything, and its 32 trailing zero bits would make the shift undefined.
    if (value != 0) alignment = std::min(alignment, uint32_t(1) << std::countr_zero(value));
  }
  return alignment;
}

support::Expected<XipImage> ReadPe32(std::span<const uint8_t> bytes) {
  SUPPORT_TRY_ASSIGN(const pe::Image image, pe::Parse(std::vector<uint8_t>(bytes.begin(), bytes.end())));
  XipImage xip;
  xip.format = ImageFormat::Pe32;
  xip.imageBase = image.imageBase;
  xip.entryRva = image.entryRva;
  xip.sizeOfImage = image.sizeOfImage;
  xip.sectionAlignment = image.sectionAlignment;
  xip.machine = image.machine;
  xip.subsystem = image.subsystem;
  for (const pe::Section &section : image.sections) {
    // A section without raw data has no bytes to misplace. A mismatch is recorded rather than
    // returned as an error, so the image can still be read; the first one found is the one
    // reported.
    if (section.rawSize != 0 && section.rawOffset != section.virtualAddress) {
      xip.notInPlace = "section " + support::Quote(section.name) + " at RVA " + support::Hex32(section.virtualAddress) +
                       " lies at file offset " + support::Hex32(section.rawOffset);
      break;
    }
  }
  xip.sections = image.sections;
  for (uint32_t rva : image.relocations) {
    // Added in 64 bits so that an RVA near 4 GiB cannot wrap past the test. The fixup is still
    // listed below, but the reason set here stops RebaseInPlace before it uses it.
    if (uint64_t(rva) + 4 > bytes.size() && xip.notInPlace.empty()) {
      xip.notInPlace = "a fixup at RVA " + support::Hex32(rva) + " lies past the image's bytes";
    }
    xip.fixups.push_back(rva);
  }
  return xip;
}

// A TE image's RVA as an offset in its bytes; empty when it lies before them.
std::optional<uint64_t> TeOffset(uint64_t rva, uint16_t strippedSize) {
  // Compared before subtracting, since the unsigned difference would wrap. With a StrippedSize of
  // 0x178, RVA 0x1000 lies at offset 0xeb0, while RVA 0x100 falls in the cut headers and gives
  // empty.
  if (rva + TeHeaderSize < strippedSize) return std::nullopt;
  return rva + TeHeaderSize - strippedSize;
}

support::Expected<XipImage> ReadTe(std::span<const uint8_t> bytes) {
  namespace te = te_header;
  // This length check is what allows the header fields below to be dereferenced without a test of
  // each.
  if (bytes.size() < te::Size) return Fail("TE image of " + std::to_string(bytes.size()) + " bytes, shorter than its header");
  if (*ReadLe16(bytes, te::Signature) != te::SignatureValue) return Fail("not a TE image: no VZ signature");
  XipImage xip;
  xip.format = ImageFormat::Te;
  xip.machine = *ReadLe16(bytes, te::Machine);
  if (xip.machine != pe::MachineI386) return Fail("TE image is not for i386 (machine " + support::Hex32(xip.machine) + ")");
  const unsigned sectionCount = bytes[te::NumberOfSections];
  xip.subsystem = bytes[te::Subsystem];
  xip.strippedSize = *ReadLe16(bytes, te::StrippedSize);
  xip.entryRva = *ReadLe32(bytes, te::AddressOfEntryPoint);
  const uint64_t imageBase = *support::ReadLe(bytes, te::ImageBase, 8);
  if (imageBase > UINT32_MAX) return Fail("TE image base " + support::HexNumber(uint32_t(imageBase >> 32)) + "... lies past 4 GiB");
  xip.imageBase = uint32_t(imageBase);
  // Keeps StrippedSize - 40 from being negative; Pe32View uses that difference as a size.
  if (xip.strippedSize < te::Size) return Fail("TE StrippedSize " + std::to_string(xip.strippedSize) + " is less than its header");
  const uint64_t table = te::Size;
  if (sectionCount == 0 || table + uint64_t(te::SectionHeaderSize) * sectionCount > bytes.size()) {
    return Fail("TE section table truncated");
  }
  std::vector<uint32_t> rvas;
  uint64_t end = 0;
  for (unsigned index = 0; index < sectionCount; ++index) {
    const size_t at = table + te::SectionHeaderSize * index;
    const uint32_t virtualSize = *ReadLe32(bytes, at + 8), rva = *ReadLe32(bytes, at + 12);
    const uint32_t rawSize = *ReadLe32(bytes, at + 16), rawPointer = *ReadLe32(bytes, at + 20);
    // The raw pointer counts from the start of the PE file before stripping, so it needs the same
    // shift as an RVA.
    const auto rawAt = TeOffset(rawPointer, xip.strippedSize);
    if (rawSize != 0 && (!rawAt || *rawAt < table || *rawAt + rawSize > bytes.size())) {
      return Fail("TE section " + std::to_string(index) + " lies outside the image's bytes");
    }
    if (rawSize != 0 && rawPointer != rva && xip.notInPlace.empty()) {
      xip.notInPlace = "TE section " + std::to_string(index) + " at RVA " + support::Hex32(rva) + " lies at " +
                       support::Hex32(rawPointer);
    }
    rvas.push_back(rva);
    // The larger of both sizes counts, as zero-filled data can reach past the raw bytes; the
    // 64-bit sum cannot wrap.
    end = std::max(end, uint64_t(rva) + std::max(virtualSize, rawSize));
    // The ninth byte stays zero and ends a name that fills all eight.
    char name[9] = {};
    std::copy_n(bytes.begin() + at, 8, name);
    xip.sections.push_back({name, rva, virtualSize, rawPointer, rawSize, *ReadLe32(bytes, at + 36)});
  }
  // Bounds the size before it is narrowed to 32 bits.
  if (end > (64u << 20)) return Fail("TE sections reach past 64 MiB");
  xip.sizeOfImage = uint32_t(end);
  xip.sectionAlignment = CommonAlignment(rvas);
  if (xip.entryRva >= xip.sizeOfImage) return Fail("TE entry point outside the image");

  // Base relocation blocks: a page RVA and a block size, then 16-bit
  // entries of a type (high 4 bits) and an offset in the page.
  const uint32_t relocRva = *ReadLe32(bytes, te::BaseRelocationDirectory);
  const uint32_t relocSize = *ReadLe32(bytes, te::BaseRelocationDirectory + 4);
  // No relocations leaves fixups empty, and a rebase then changes ImageBase alone.
  if (relocSize != 0) {
    const auto start = TeOffset(relocRva, xip.strippedSize);
    if (!start || *start + relocSize > bytes.size()) return Fail("TE relocations lie outside the image's bytes");
    const std::span<const uint8_t> blocks = bytes.subspan(*start, relocSize);
    for (size_t block = 0; block + 8 <= blocks.size();) {
      const uint32_t page = *ReadLe32(blocks, block), blockSize = *ReadLe32(blocks, block + 4);
      // A block of at least 8 bytes moves the loop forward, where a size of 0 would never end it.
      // An even size keeps the last 16-bit entry inside its block.
      if (blockSize < 8 || blockSize % 2 != 0 || blockSize > blocks.size() - block) {
        return Fail("TE relocation block of bad size " + std::to_string(blockSize));
      }
      for (size_t entry = block + 8; entry < block + blockSize; entry += 2) {
        const uint16_t word = *ReadLe16(blocks, entry);
        if (word >> 12 == RelocationPadding) continue;
        if (word >> 12 != RelocationHighLow) return Fail("unsupported TE relocation type " + std::to_string(word >> 12));
        // For page 0x1000 the word 0x3014 is type 3 at offset 0x14, so RVA 0x1014; with a
        // StrippedSize of 0x178 that is byte 0xec4.
        const auto target = TeOffset(uint64_t(page) + (word & 0x0fffu), xip.strippedSize);
        // All four bytes must lie in the image and behind the TE header, as RebaseInPlace writes
        // there without a further check.
        if (!target || *target < te::Size || *target + 4 > bytes.size()) {
          return Fail("TE fixup at RVA " + support::Hex32(page + (word & 0x0fffu)) + " outside the image's bytes");
        }
        xip.fixups.push_back(uint32_t(*target));
      }
      block += blockSize;
    }
  }
  return xip;
}

}  // namespace

uint32_t XipImage::RunBase(uint32_t address) const {
  // The address of RVA 0 when the image's first byte lies at address. With a StrippedSize of
  // 0x178, a TE image at 0xfff01000 has the base 0xfff00eb0. The sum wraps modulo 2^32, so address
  // 0 gives 0xfffffeb0.
  return format == ImageFormat::Te ? address + TeHeaderSize - strippedSize : address;
}

support::Expected<XipImage> ReadXipImage(std::span<const uint8_t> bytes, ImageFormat format) {
  return format == ImageFormat::Te ? ReadTe(bytes) : ReadPe32(bytes);
}

support::Expected<pe::Image> Pe32View(std::span<const uint8_t> bytes, const XipImage &image) {
  if (image.format == ImageFormat::Pe32) return pe::Parse(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  namespace te = te_header;
  // A byte of the TE image's bytes lies at its RVA less RunBase(0): a base
  // of RunBase(A) puts its first byte at A.
  const uint32_t shift = 0u - image.RunBase(0);
  pe::Image view;
  // Zeros stand in for the cut headers, so that an RVA indexes the view's file directly. The TE
  // header is left out of the copy too, which leaves no PE headers to parse there: the fields are
  // filled from the description instead.
  view.file.assign(size_t(shift) + bytes.size(), 0);
  std::copy(bytes.begin() + te::Size, bytes.end(), view.file.begin() + shift + te::Size);
  view.machine = image.machine;
  view.magic = pe::MagicPe32;
  view.subsystem = image.subsystem;
  view.entryRva = image.entryRva;
  view.imageBase = image.imageBase;
  view.sizeOfImage = image.sizeOfImage;
  view.sizeOfHeaders = image.strippedSize;
  view.sectionAlignment = image.sectionAlignment;
  view.sections = image.sections;
  view.directories.resize(DirectoryCount);
  const auto directory = [&](size_t at) { return pe::DataDirectory{*ReadLe32(bytes, at), *ReadLe32(bytes, at + 4)}; };
  view.directories[pe::BaseRelocationDirectory] = directory(te::BaseRelocationDirectory);
  view.directories[DebugDirectoryIndex] = directory(te::DebugDirectory);
  // Adding the shift turns byte offsets back into RVAs, undoing TeOffset.
  for (uint32_t fixup : image.fixups) view.relocations.push_back(fixup + shift);
  return view;
}

support::Done RebaseInPlace(std::span<uint8_t> bytes, const XipImage &image, uint32_t address) {
  // Refused before any byte changes. Past this point a PE32 fixup's RVA is also its offset in the
  // bytes.
  if (!image.notInPlace.empty()) return Fail("the image cannot run in place: " + image.notInPlace);
  const uint32_t base = image.RunBase(address);
  // Unsigned wrapping makes a move in either direction work: from 0x400000 to 0xfff00eb0 the delta
  // is 0xffb00eb0. The description keeps its old imageBase, so a second rebase needs the bytes
  // read again or the first delta would be applied twice.
  const uint32_t delta = base - image.imageBase;
  // Where ImageBase lies, found before any fixup (which may land on the
  // headers themselves) changes a byte.
  const size_t imageBaseField = image.format == ImageFormat::Te
                                    ? te_header::ImageBase
                                    : size_t(*ReadLe32(bytes, PeNewHeaderPointer)) + PeSignatureAndFileHeader + PeImageBaseInOptionalHeader;
  const size_t width = image.format == ImageFormat::Te ? 8 : 4;
  if (imageBaseField + width > bytes.size()) return Fail("the image's ImageBase lies past its bytes");
  for (uint32_t fixup : image.fixups) support::PutLe32(&bytes[fixup], *ReadLe32(bytes, fixup) + delta);
  // Written after the fixups, so the new base stands even where one of them touched this field.
  support::PutLe(&bytes[imageBaseField], base, width);
  return support::Ok();
}

support::Expected<std::vector<uint8_t>> ToTe(const pe::Image &image) {
  namespace te = te_header;
  for (const pe::Section &section : image.sections) {
    // A TE image made from such a file would read but could not be rebased, so the conversion
    // fails here.
    if (section.rawSize != 0 && section.rawOffset != section.virtualAddress) {
      return Fail("the TE form needs every section at its RVA: " + support::Quote(section.name) + " is not");
    }
  }
  // The TE header counts sections in a single byte.
  if (image.sections.size() > 255) return Fail("the TE form holds at most 255 sections");
  const std::span<const uint8_t> file = image.file;
  const uint32_t newHeader = *ReadLe32(file, PeNewHeaderPointer);
  const uint16_t optionalSize = *ReadLe16(file, newHeader + 20);
  // The cut ends with the optional header: 0x80 + 24 + 224 gives 0x178. The section table behind
  // it is kept and so lands right after the TE header, where ReadTe looks for it.
  const uint64_t stripped = uint64_t(newHeader) + PeSignatureAndFileHeader + optionalSize;
  if (stripped > UINT16_MAX) return Fail("the PE32 headers are too long for a TE StrippedSize");
  const size_t optional = newHeader + PeSignatureAndFileHeader;

  std::vector<uint8_t> out(te::Size, 0);
  support::PutLe16(&out[te::Signature], te::SignatureValue);
  support::PutLe16(&out[te::Machine], image.machine);
  out[te::NumberOfSections] = uint8_t(image.sections.size());
  out[te::Subsystem] = uint8_t(image.subsystem);
  support::PutLe16(&out[te::StrippedSize], uint16_t(stripped));
  support::PutLe32(&out[te::AddressOfEntryPoint], image.entryRva);
  support::PutLe32(&out[te::BaseOfCode], *ReadLe32(file, optional + 20));
  support::PutLe(&out[te::ImageBase], image.imageBase, 8);
  const auto directory = [&](unsigned index, size_t at) {
    // A directory the image lacks stays zero, which ReadTe takes as no relocations.
    if (image.directories.size() <= index) return;
    support::PutLe32(&out[at], image.directories[index].rva);
    support::PutLe32(&out[at + 4], image.directories[index].size);
  };
  directory(pe::BaseRelocationDirectory, te::BaseRelocationDirectory);
  directory(DebugDirectoryIndex, te::DebugDirectory);
  // Copied unchanged: section RVAs and raw pointers keep their PE values, and StrippedSize lets a
  // reader translate them.
  out.insert(out.end(), file.begin() + long(stripped), file.end());
  return out;
}

}  // namespace fv
