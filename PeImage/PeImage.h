// Reads and checks a PE32 image for IA-32, and gives its bytes as they run
// in place at a load address, with its base relocations applied. Every offset and size read from the file
// is bounds-checked before use, in sums that cannot wrap around; a bad file
// gives one line of error text.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Support/Expected.h"

namespace pe {

inline constexpr uint16_t MachineI386 = 0x014c;
inline constexpr uint16_t MagicPe32 = 0x010b;
inline constexpr uint32_t SectionWritable = 0x80000000;
inline constexpr uint32_t SectionExecutable = 0x20000000;

enum DataDirectoryIndex : unsigned { ExportDirectory = 0, ImportDirectory = 1, BaseRelocationDirectory = 5 };

struct DataDirectory {
  uint32_t rva = 0;
  uint32_t size = 0;
};

struct Section {
  std::string name;
  uint32_t virtualAddress = 0;
  uint32_t virtualSize = 0;
  uint32_t rawOffset = 0;
  uint32_t rawSize = 0;
  uint32_t characteristics = 0;
  bool writable() const { return (characteristics & SectionWritable) != 0; }
};

struct Image {
  std::vector<uint8_t> file;
  uint16_t machine = 0;
  uint16_t magic = 0;
  uint16_t subsystem = 0;
  uint32_t entryRva = 0;
  uint32_t imageBase = 0;
  uint32_t sizeOfImage = 0;
  uint32_t sizeOfHeaders = 0;
  uint32_t sectionAlignment = 0;
  uint32_t fileAlignment = 0;
  std::vector<DataDirectory> directories;
  std::vector<Section> sections;
  std::map<std::string, uint32_t> exports;  // name -> RVA
  std::vector<uint32_t> relocations;        // RVAs of 32-bit (HIGHLOW) fixups

  // The data directory at index, empty where the header has fewer.
  DataDirectory directory(size_t index) const {
    return index < directories.size() ? directories[index] : DataDirectory{};
  }
  bool hasImports() const { return directory(ImportDirectory).size != 0; }
  // The first section of that name, or null.
  const Section *section(std::string_view name) const {
    for (const Section &each : sections) {
      if (each.name == name) return &each;
    }
    return nullptr;
  }
};

// Parses and validates: DOS and PE signatures, machine i386, PE32 magic,
// header, section, relocation and export bounds.
support::Expected<Image> Parse(std::vector<uint8_t> file);
// Load reads a regular file of at most limit bytes (MaxFileSize unless a
// tool that can use no more says less), refusing a larger one unread; what
// names the file in the error of one that cannot be read.
inline constexpr uint64_t MaxFileSize = 16 << 20;
support::Expected<Image> Load(const std::string &path, uint64_t limit = MaxFileSize, std::string_view what = "image");

// The image as it runs in place from flash at loadBase: the file's bytes as
// they lie (then zeros up to SizeOfImage), each fixup applied at the offset
// its RVA names. An image whose sections lie at their RVAs (what the image
// check demands) runs as a loader would lay it out; any other runs whatever
// lies at those offsets, as on a board.
std::vector<uint8_t> InPlace(const Image &image, uint32_t loadBase);

}  // namespace pe
