/*
 * Turns the bytes of a PE32 file into a checked Image and, on request, into memory rebased for a
 * load address. Parse goes through the signatures, the optional header with its data directories
 * and the section table, and leaves relocations and exports for last, because their RVAs become
 * file offsets only through the sections. The first failed check ends the parse with an error and
 * no Image. InPlace makes no bounds checks of its own and relies on those of Parse, so the Image
 * it gets must not have been changed in between.
 */
#include "PeImage/PeImage.h"

#include "Support/File.h"
#include "Support/Text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace pe {
namespace {

using support::Fail;

// Little-endian reads from bytes it does not own, so the bytes must outlive it. The u8, u16 and
// u32 readers do not check bounds: a caller first asks has for the range it is about to read.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  // Testing offset first keeps the subtraction from going below zero, and no sum is formed that
  // could wrap. In a 100-byte file, offset 96 with size 4 passes and offset 97 with size 4 fails.
  bool has(uint64_t offset, uint64_t size) const { return offset <= bytes_.size() && size <= bytes_.size() - offset; }
  uint8_t u8(uint64_t offset) const { return bytes_[offset]; }
  uint16_t u16(uint64_t offset) const { return uint16_t(bytes_[offset] | bytes_[offset + 1] << 8); }
  uint32_t u32(uint64_t offset) const { return uint32_t(u16(offset)) | uint32_t(u16(offset + 2)) << 16; }

 private:
  std::span<const uint8_t> bytes_;
};

// A view of the image as laid out by RVA, over the file's sections. RVAs
// are taken as 64-bit sums of what the file says, so that no sum of a
// 32-bit field and an offset wraps around into the image.
class RvaReader {
 public:
  explicit RvaReader(const Image &image) : image_(image), file_(image.file) {}

  // The file offset of [rva, rva + size), when the range lies inside one
  // section's raw data or inside the headers.
  bool offsetOf(uint64_t rva, uint32_t size, uint64_t &offset) const {
    // The headers lie at the same offset in the file and in the image, so here the RVA is the file
    // offset.
    if (rva + size <= image_.sizeOfHeaders) {
      offset = rva;
      return file_.has(offset, size);
    }
    for (const Section &section : image_.sections) {
      // The bound is the raw size, not the virtual size, so the zero-filled tail of a section,
      // which has no bytes in the file, is not found through it. With virtualAddress 0x2000,
      // rawOffset 0x600 and rawSize 0x200, RVA 0x2010 gives offset 0x610, while 4 bytes at 0x21fe
      // do not fit because they end at 0x2202.
      if (rva >= section.virtualAddress && rva + size <= uint64_t(section.virtualAddress) + section.rawSize) {
        offset = uint64_t(section.rawOffset) + (rva - section.virtualAddress);
        return file_.has(offset, size);
      }
    }
    return false;
  }
  bool u32(uint64_t rva, uint32_t &value) const {
    uint64_t offset;
    if (!offsetOf(rva, 4, offset)) return false;
    value = file_.u32(offset);
    return true;
  }
  bool u16(uint64_t rva, uint16_t &value) const {
    uint64_t offset;
    if (!offsetOf(rva, 2, offset)) return false;
    value = file_.u16(offset);
    return true;
  }
  bool cString(uint64_t rva, std::string &text) const {
    text.clear();
    // Each character is mapped on its own, since the length is not known before the NUL is met.
    // The NUL must be among the first 256 bytes: a string of 255 characters passes, and a longer
    // one fails with text partly filled.
    for (uint32_t index = 0; index < 256; ++index) {
      uint64_t offset;
      if (!offsetOf(rva + index, 1, offset)) return false;
      char c = char(image_.file[offset]);
      if (c == '\0') return true;
      text.push_back(c);
    }
    return false;
  }

 private:
  const Image &image_;
  Reader file_;
};

// Collects the RVA of each 32-bit fixup, block by block. It needs the sections and sizeOfImage
// already filled in. A missing or empty directory is success with no fixups.
support::Done ParseRelocations(Image &image) {
  if (image.directories.size() <= BaseRelocationDirectory) return support::Ok();
  DataDirectory dir = image.directories[BaseRelocationDirectory];
  if (dir.size == 0) return support::Ok();
  RvaReader rva(image);
  // 64-bit cursor: each block moves it forward by at least 8 bytes, and
  // never round to an earlier block.
  uint64_t cursor = dir.rva;
  const uint64_t end = uint64_t(dir.rva) + dir.size;
  // At most one fixup per 2 bytes of the directory that lie in the file:
  // reserved once, so that a relocation-heavy image costs twice its size
  // here, not the four times a vector grown by doubling can reach.
  image.relocations.reserve(std::min<uint64_t>(dir.size, image.file.size()) / 2);
  // A block opens with 8 bytes, its page RVA and its whole size. Fewer than 8 bytes left over at
  // the end of the directory are ignored.
  while (cursor + 8 <= end) {
    uint32_t page, blockSize;
    if (!rva.u32(cursor, page) || !rva.u32(cursor + 4, blockSize)) return Fail("relocation block outside the image");
    // The size includes the 8-byte block header, so a size of 0 would keep the cursor in place for
    // good, and an odd one would split a 2-byte entry. A size of 12 holds (12 - 8) / 2 = 2
    // entries, and a size of 8 holds none.
    if (blockSize < 8 || (blockSize & 1) != 0 || cursor + blockSize > end) {
      return Fail("relocation block of bad size " + std::to_string(blockSize));
    }
    for (uint64_t entry = cursor + 8; entry < cursor + blockSize; entry += 2) {
      uint16_t word;
      if (!rva.u16(entry, word)) return Fail("relocation entry outside the image");
      unsigned type = word >> 12;
      // The top 4 bits are the type and the low 12 the offset in the page: word 0x3004 in the
      // block of page 0x1000 is type 3 at RVA 0x1004.
      const uint64_t target = uint64_t(page) + (word & 0x0fffu);
      if (type == 0) continue;  // IMAGE_REL_BASED_ABSOLUTE: padding
      if (type != 3) return Fail("unsupported relocation type " + std::to_string(type));
      if (target + 4 > image.sizeOfImage) return Fail("relocation target outside the image");
      image.relocations.push_back(uint32_t(target));
    }
    cursor += blockSize;
  }
  return support::Ok();
}

// Goes from each name to its ordinal and from there to the function's RVA. Functions exported
// without a name are therefore not recorded, and of two equal names the later one wins.
support::Done ParseExports(Image &image) {
  if (image.directories.size() <= ExportDirectory || image.directories[ExportDirectory].size == 0) {
    return support::Ok();
  }
  RvaReader rva(image);
  const uint64_t dir = image.directories[ExportDirectory].rva;
  uint32_t functionCount, nameCount, functions, names, ordinals;
  if (!rva.u32(dir + 20, functionCount) || !rva.u32(dir + 24, nameCount) || !rva.u32(dir + 28, functions) ||
      !rva.u32(dir + 32, names) || !rva.u32(dir + 36, ordinals)) {
    return Fail("export directory outside the image");
  }
  if (nameCount > 4096 || functionCount > 4096) return Fail("export directory too large");
  for (uint32_t index = 0; index < nameCount; ++index) {
    uint32_t nameRva, functionRva;
    uint16_t ordinal;
    std::string name;
    // The ordinal is an index into the function table, and it is tested against functionCount
    // before that lookup because || stops at the first failure. For index 3 with ordinal 5 the
    // reads are at names + 12, ordinals + 6 and functions + 20.
    if (!rva.u32(uint64_t(names) + 4 * index, nameRva) || !rva.u16(uint64_t(ordinals) + 2 * index, ordinal) ||
        ordinal >= functionCount || !rva.u32(uint64_t(functions) + 4 * ordinal, functionRva) ||
        !rva.cString(nameRva, name)) {
      return Fail("export entry outside the image");
    }
    if (functionRva >= image.sizeOfImage) return Fail("export " + support::Quote(name) + " points outside the image");
    image.exports[name] = functionRva;
  }
  return support::Ok();
}

// A section name longer than 8 bytes is "/" and its decimal offset in the
// COFF string table (which follows the symbol table), as lld-link writes
// the debug sections. A name that does not resolve stays as it is.
std::string LongSectionName(const Reader &in, uint64_t pe, const char *name) {
  if (name[0] != '/' || name[1] < '0' || name[1] > '9') return name;
  uint64_t offset = 0;
  for (const char *digit = name + 1; *digit >= '0' && *digit <= '9'; ++digit) offset = offset * 10 + uint64_t(*digit - '0');
  // The symbol table has 18 bytes a symbol: at 0x1000 with 10 symbols, the strings start at 0x1000
  // + 180 = 0x10b4.
  const uint64_t strings = uint64_t(in.u32(pe + 12)) + 18ull * in.u32(pe + 16);
  // The string table opens with its own 4-byte size, so an offset below 4 would point into that
  // size and not at a string.
  if (in.u32(pe + 12) == 0 || !in.has(strings, 4) || offset < 4 || offset >= in.u32(strings)) return name;
  std::string resolved;
  // A name that reaches the end of the file or 256 characters is cut there, not refused.
  for (uint64_t at = strings + offset; in.has(at, 1) && in.u8(at) != 0 && resolved.size() < 256; ++at) {
    resolved += char(in.u8(at));
  }
  return resolved.empty() ? std::string(name) : resolved;
}

}  // namespace

support::Expected<Image> Parse(std::vector<uint8_t> file) {
  Image image;
  image.file = std::move(file);
  // The reader points into the vector's buffer, so it is made after the move, and image.file must
  // not be resized while it is in use.
  Reader in(image.file);
  if (!in.has(0, 2) || in.u16(0) != 0x5a4d) return Fail("not a PE image: no DOS signature");
  if (!in.has(0, 64)) return Fail("not a PE image: DOS header truncated");
  const uint64_t pe = in.u32(60);
  // The 24 bytes cover the signature and the COFF header, so the reads below pe + 24 need no
  // further check.
  if (!in.has(pe, 24) || in.u32(pe) != 0x00004550) return Fail("not a PE image: no PE signature");
  image.machine = in.u16(pe + 4);
  if (image.machine != MachineI386) return Fail("PE image is not for i386 (machine 0x" + [&] {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", image.machine);
    return std::string(text);
  }() + ")");
  uint16_t sectionCount = in.u16(pe + 6);
  uint16_t optionalSize = in.u16(pe + 20);
  const uint64_t optional = pe + 24;
  if (optionalSize < 96 || !in.has(optional, optionalSize)) return Fail("PE optional header truncated");
  image.magic = in.u16(optional);
  if (image.magic != MagicPe32) return Fail("PE image is not PE32 (optional header magic is not 0x10b)");
  image.entryRva = in.u32(optional + 16);
  image.imageBase = in.u32(optional + 28);
  image.sectionAlignment = in.u32(optional + 32);
  image.fileAlignment = in.u32(optional + 36);
  image.sizeOfImage = in.u32(optional + 56);
  image.sizeOfHeaders = in.u32(optional + 60);
  image.subsystem = in.u16(optional + 68);
  uint32_t directoryCount = in.u32(optional + 92);
  // Each directory entry takes 8 bytes, so 16 of them need an optional header of at least 96 + 128
  // = 224 bytes.
  if (directoryCount > 16 || 96ull + 8ull * directoryCount > optionalSize) return Fail("PE data directories truncated");
  for (uint32_t index = 0; index < directoryCount; ++index) {
    image.directories.push_back({in.u32(optional + 96 + 8 * index), in.u32(optional + 100 + 8 * index)});
  }
  // The 64 MiB cap also bounds how far InPlace may have to grow its buffer.
  if (image.sizeOfImage == 0 || image.sizeOfImage > (64u << 20)) return Fail("PE SizeOfImage out of range");
  if (image.sizeOfHeaders > image.sizeOfImage || !in.has(0, image.sizeOfHeaders)) {
    return Fail("PE SizeOfHeaders out of range");
  }

  uint64_t table = optional + optionalSize;
  if (sectionCount == 0 || sectionCount > 96 || !in.has(table, 40ull * sectionCount)) {
    return Fail("PE section table truncated");
  }
  for (uint16_t index = 0; index < sectionCount; ++index) {
    uint64_t at = table + 40ull * index;
    Section section;
    // The ninth byte stays zero, so a name that fills all 8 bytes still ends in a NUL.
    char name[9] = {};
    std::memcpy(name, &image.file[at], 8);
    section.name = LongSectionName(in, pe, name);
    section.virtualSize = in.u32(at + 8);
    section.virtualAddress = in.u32(at + 12);
    section.rawSize = in.u32(at + 16);
    section.rawOffset = in.u32(at + 20);
    section.characteristics = in.u32(at + 36);
    // A section with no raw data may give any raw offset, as it has no bytes to find there.
    if (section.rawSize != 0 && !in.has(section.rawOffset, section.rawSize)) {
      return Fail("section " + support::Quote(section.name) + " lies outside the file");
    }
    uint64_t extent = std::max(section.virtualSize, section.rawSize);
    if (section.virtualAddress < image.sizeOfHeaders || section.virtualAddress + extent > image.sizeOfImage) {
      return Fail("section " + support::Quote(section.name) + " lies outside the image");
    }
    image.sections.push_back(section);
  }
  if (image.entryRva >= image.sizeOfImage) return Fail("PE entry point outside the image");

  SUPPORT_TRY(ParseRelocations(image));
  SUPPORT_TRY(ParseExports(image));
  return image;
}

support::Expected<Image> Load(const std::string &path, uint64_t limit, std::string_view what) {
  // A caller can lower the limit but not raise it above MaxFileSize.
  auto bytes = support::ReadFile(path, std::min(limit, MaxFileSize));
  if (!bytes) return Fail(std::string(what) + " " + bytes.error());
  auto image = Parse(std::move(*bytes));
  if (!image) return Fail(support::Quote(path, 120) + ": " + image.error());
  return image;
}

// Each fixup adds loadBase - ImageBase to the 32-bit value at its RVA; the
// parser has checked that every fixup lies inside SizeOfImage.
std::vector<uint8_t> InPlace(const Image &image, uint32_t loadBase) {
  std::vector<uint8_t> memory = image.file;
  if (memory.size() < image.sizeOfImage) memory.resize(image.sizeOfImage, 0);
  // The subtraction and the additions wrap modulo 2^32, so a base on either side of ImageBase
  // works. From 0x00400000 to 0xfff00000 the delta is 0xffb00000, and a stored 0x00401000 becomes
  // 0xfff01000.
  const uint32_t delta = loadBase - image.imageBase;
  for (uint32_t target : image.relocations) {
    uint32_t value;
    // Copied with memcpy because a fixup may lie at any alignment.
    std::memcpy(&value, &memory[target], 4);
    value += delta;
    std::memcpy(&memory[target], &value, 4);
  }
  return memory;
}

}  // namespace pe
