#include "Tools/debugfile/CoffObject.h"

#include "Support/LittleEndian.h"

namespace debugfile {
namespace {

// PE/COFF specification: the file header and section header.
constexpr uint16_t MachineI386 = 0x014C;
constexpr uint32_t FileHeaderBytes = 20;
constexpr uint32_t SectionHeaderBytes = 40;
constexpr uint32_t ContentsInitializedData = 0x00000040;
constexpr uint32_t Align1Bytes = 0x00100000;
constexpr uint32_t MemoryDiscardable = 0x02000000;
constexpr uint32_t MemoryRead = 0x40000000;

}  // namespace

std::vector<uint8_t> CoffObject(const std::string &sectionName, std::span<const uint8_t> contents) {
  const uint32_t dataAt = FileHeaderBytes + SectionHeaderBytes;
  const uint32_t stringTableAt = dataAt + uint32_t(contents.size());
  std::vector<uint8_t> out;
  support::AppendLe(out, MachineI386, 2);
  support::AppendLe(out, 1, 2);              // NumberOfSections
  support::AppendLe(out, 0, 4);              // TimeDateStamp
  support::AppendLe(out, stringTableAt, 4);  // PointerToSymbolTable: no symbols, then the string table
  support::AppendLe(out, 0, 4);              // NumberOfSymbols
  support::AppendLe(out, 0, 2);              // SizeOfOptionalHeader
  support::AppendLe(out, 0, 2);              // Characteristics

  // A name longer than 8 bytes is "/" and its offset in the string table,
  // which begins with its own 4-byte size.
  std::string strings;
  std::string name = sectionName;
  if (name.size() > 8) {
    name = "/" + std::to_string(4 + strings.size());
    strings += sectionName + '\0';
  }
  name.resize(8, '\0');
  out.insert(out.end(), name.begin(), name.end());
  support::AppendLe(out, 0, 4);  // VirtualSize
  support::AppendLe(out, 0, 4);  // VirtualAddress
  support::AppendLe(out, contents.size(), 4);
  support::AppendLe(out, dataAt, 4);
  support::AppendLe(out, 0, 4);  // PointerToRelocations
  support::AppendLe(out, 0, 4);  // PointerToLinenumbers
  support::AppendLe(out, 0, 2);  // NumberOfRelocations
  support::AppendLe(out, 0, 2);  // NumberOfLinenumbers
  support::AppendLe(out, ContentsInitializedData | Align1Bytes | MemoryDiscardable | MemoryRead, 4);

  out.insert(out.end(), contents.begin(), contents.end());
  support::AppendLe(out, 4 + strings.size(), 4);
  out.insert(out.end(), strings.begin(), strings.end());
  return out;
}

}  // namespace debugfile
