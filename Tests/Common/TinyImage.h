// A small PE32 writer for IA-32 test images: the headers, one .text section
// holding hand-assembled code (its first byte is the entry point) and, when
// asked, a .reloc section of HIGHLOW fixups; and a builder of such code.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Support/LittleEndian.h"

namespace tiny {

// Sections lie in the file at their RVAs (file alignment = section
// alignment), so that the image runs in place as it lies.
inline constexpr uint32_t TextRva = 0x1000;
inline constexpr uint32_t RelocRva = 0x2000;
inline constexpr uint32_t FileAlignment = 0x1000;

struct Spec {
  std::vector<uint8_t> text;           // code at TextRva, then whatever data it needs
  std::vector<uint32_t> relocations;   // RVAs of 32-bit absolute addresses to fix up
  uint32_t imageBase = 0x00400000;
  uint32_t sizeOfImage = 0;            // 0: just large enough
  bool importDirectory = false;        // names an import table (the platform cannot bind one)
};

class Writer {
 public:
  explicit Writer(size_t size) : bytes_(size, 0) {}
  void u16(size_t at, uint16_t v) { support::PutLe16(&bytes_[at], v); }
  void u32(size_t at, uint32_t v) { support::PutLe32(&bytes_[at], v); }
  void put(size_t at, const std::vector<uint8_t> &v) {
    if (!v.empty()) std::memcpy(&bytes_[at], v.data(), v.size());
  }
  std::vector<uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

constexpr uint32_t Align(uint32_t value, uint32_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// One base-relocation block per 4 KiB page the fixups touch, in order.
inline std::vector<uint8_t> RelocationBlocks(const std::vector<uint32_t> &rvas) {
  std::vector<uint8_t> out;
  size_t index = 0;
  while (index < rvas.size()) {
    const uint32_t page = rvas[index] & ~0xFFFu;
    std::vector<uint16_t> entries;
    for (; index < rvas.size() && (rvas[index] & ~0xFFFu) == page; ++index) {
      entries.push_back(uint16_t(0x3000 | (rvas[index] & 0xFFF)));
    }
    if (entries.size() % 2 != 0) entries.push_back(0);  // pad the block to 4 bytes
    const uint32_t size = 8 + 2 * uint32_t(entries.size());
    for (uint32_t v : {page, size}) support::AppendLe(out, v, 4);
    for (uint16_t entry : entries) support::AppendLe(out, entry, 2);
  }
  return out;
}

inline std::vector<uint8_t> Build(const Spec &spec) {
  const std::vector<uint8_t> reloc = RelocationBlocks(spec.relocations);
  const bool hasReloc = !reloc.empty();
  const uint16_t sectionCount = hasReloc ? 2 : 1;
  const uint32_t headers = FileAlignment;
  const uint32_t textRaw = Align(uint32_t(spec.text.size()), FileAlignment);
  const uint32_t relocRaw = Align(uint32_t(reloc.size()), FileAlignment);
  const uint32_t sizeOfImage = spec.sizeOfImage != 0 ? spec.sizeOfImage : hasReloc ? RelocRva + 0x1000 : RelocRva;

  Writer w(headers + textRaw + relocRaw);
  w.u16(0, 0x5A4D);  // "MZ"
  const uint32_t pe = 0x40;
  w.u32(0x3C, pe);
  w.u32(pe, 0x00004550);  // "PE\0\0"
  w.u16(pe + 4, 0x014C);  // i386
  w.u16(pe + 6, sectionCount);
  w.u16(pe + 20, 224);     // optional header size
  w.u16(pe + 22, 0x2102);  // executable, 32-bit, DLL
  const uint32_t opt = pe + 24;
  w.u16(opt, 0x010B);  // PE32
  w.u32(opt + 4, textRaw);
  w.u32(opt + 16, TextRva);  // entry point
  w.u32(opt + 20, TextRva);
  w.u32(opt + 28, spec.imageBase);
  w.u32(opt + 32, 0x1000);
  w.u32(opt + 36, FileAlignment);
  w.u32(opt + 56, sizeOfImage);
  w.u32(opt + 60, headers);
  w.u16(opt + 68, 11);  // EFI boot service driver
  w.u32(opt + 92, 16);  // data directories
  if (spec.importDirectory) w.u32(opt + 96 + 8, TextRva), w.u32(opt + 100 + 8, 20);
  if (hasReloc) w.u32(opt + 96 + 40, RelocRva), w.u32(opt + 100 + 40, uint32_t(reloc.size()));

  const uint32_t table = opt + 224;
  auto section = [&](uint32_t at, const char *name, uint32_t rva, uint32_t size, uint32_t raw, uint32_t rawSize,
                     uint32_t flags) {
    std::vector<uint8_t> text(name, name + std::strlen(name));
    w.put(at, text);
    w.u32(at + 8, size);
    w.u32(at + 12, rva);
    w.u32(at + 16, rawSize);
    w.u32(at + 20, raw);
    w.u32(at + 36, flags);
  };
  section(table, ".text", TextRva, uint32_t(spec.text.size()), headers, textRaw, 0x60000020);  // code, read, execute
  if (hasReloc) {
    section(table + 40, ".reloc", RelocRva, uint32_t(reloc.size()), headers + textRaw, relocRaw, 0x42000040);
  }
  w.put(headers, spec.text);
  w.put(headers + textRaw, reloc);
  return w.take();
}

// An image of just this code.
inline std::vector<uint8_t> Build(std::vector<uint8_t> text) {
  Spec spec;
  spec.text = std::move(text);
  return Build(spec);
}

}  // namespace tiny

namespace tiny {

// Hand-assembled code that names addresses of its own labels: each 32-bit
// absolute reference gets a base relocation, so the image runs wherever the
// platform lays it out.
class Code {
 public:
  Code &Bytes(std::initializer_list<uint8_t> bytes) {
    text_.insert(text_.end(), bytes);
    return *this;
  }
  Code &U32(uint32_t value) {
    support::AppendLe(text_, value, 4);
    return *this;
  }
  // The address of label, once laid out at the image base.
  Code &AddressOf(const char *label) {
    references_.push_back({text_.size(), label});
    return U32(0);
  }
  Code &Label(const char *label) {
    labels_.push_back({label, text_.size()});
    return *this;
  }
  Spec Build() const {
    Spec spec;
    spec.text = text_;
    for (const auto &[at, label] : references_) {
      const uint32_t address = spec.imageBase + TextRva + uint32_t(OffsetOf(label));
      support::PutLe32(&spec.text[at], address);
      spec.relocations.push_back(TextRva + uint32_t(at));
    }
    std::sort(spec.relocations.begin(), spec.relocations.end());
    return spec;
  }
  // Where label lies in the text.
  size_t OffsetOf(const std::string &label) const {
    for (const auto &[name, at] : labels_) {
      if (name == label) return at;
    }
    throw std::logic_error("no label " + label);
  }

 private:
  std::vector<uint8_t> text_;
  std::vector<std::pair<size_t, std::string>> references_;
  std::vector<std::pair<std::string, size_t>> labels_;
};

}  // namespace tiny
