// The image check catches each way the shipped image could go wrong: the
// real image passes, and copies of it broken in one header field each fail
// with the rule they break.
#include <gtest/gtest.h>

#include <functional>

#include "Tools/imagecheck/ImageRules.h"
#include "Support/HexText.h"
#include "Support/LittleEndian.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Le32(const Bytes &f, size_t at) { return *support::ReadLe32(f, at); }
void Put32(Bytes &f, size_t at, uint32_t v) { support::PutLe32(&f[at], v); }
// The dword at 0x3C gives the offset of the PE signature; 24 skips its 4 bytes and the 20-byte
// file header.
size_t OptionalHeader(const Bytes &f) { return Le32(f, 0x3C) + 24; }
// The section table follows the optional header, whose size is the 16-bit field 20 bytes past the
// signature's start. Each entry takes 40 bytes.
size_t SectionHeader(const Bytes &f, unsigned index) {
  return OptionalHeader(f) + *support::ReadLe16(f, Le32(f, 0x3C) + 20) + 40 * index;
}

// Loaded once and shared, so a case must change a copy. A failed load is recorded as a test
// failure and leaves the vector empty.
const Bytes &Shipped() {
  static const Bytes file = [] {
    auto image = pe::Load(DEBUG_LEVEL_PEI_IMAGE);
    EXPECT_TRUE(image.ok()) << image.error();
    return image.ok() ? image->file : Bytes{};
  }();
  return file;
}

TEST(ImageRules, ShippedImageKeepsThemAll) {
  auto image = pe::Parse(Shipped());
  ASSERT_TRUE(image.ok()) << image.error();
  EXPECT_EQ(imagecheck::BrokenRules(*image, 1 << 20), std::vector<std::string>{});
}

TEST(ImageRules, EachBrokenFieldNamesItsRule) {
  // PE32 data directories start 96 bytes into the optional header, 8 bytes each with the size in
  // the second dword: 96 + 8 + 4 is the import table's size, 96 + 40 + 4 the relocations'.
  const struct {
    const char *what;
    std::function<void(Bytes &)> breakIt;
    size_t budget;
    std::string rule;
  } cases[] = {
      {"writable section", [](Bytes &f) { f[SectionHeader(f, 0) + 39] |= 0x80; }, 1 << 20,
       "section .text is writable"},
      {"writable section with ESC in its name",
       [](Bytes &f) {
         // Replaces the t after the dot; the rule must show the byte escaped, not raw.
         f[SectionHeader(f, 0) + 1] = 0x1b;
         f[SectionHeader(f, 0) + 39] |= 0x80;
       },
       1 << 20, "section .\\x1bext is writable"},
      {"import table", [](Bytes &f) { Put32(f, OptionalHeader(f) + 96 + 8 + 4, 40); }, 1 << 20,
       "the image has an import table"},
      {"no relocations", [](Bytes &f) { Put32(f, OptionalHeader(f) + 96 + 40 + 4, 0); }, 1 << 20,
       "the image has no base relocations"},
      {"entry elsewhere", [](Bytes &f) { Put32(f, OptionalHeader(f) + 16, Le32(f, OptionalHeader(f) + 16) + 1); },
       1 << 20, "the entry point is not DebugLevelPeimEntry"},
      {"over budget", [](Bytes &) {}, 1024, "the image is " + std::to_string(Shipped().size()) +
                                                " bytes, over its budget of 1024"},
      // What linking with a file alignment below the section alignment gives:
      // the section's bytes and its RVA part, here by 8 bytes of padding.
      {"section away from its RVA",
       [](Bytes &f) {
         const size_t header = SectionHeader(f, 1);
         const uint32_t raw = Le32(f, header + 20);
         // The headers lie before the raw data, so the header offset stays valid after the
         // insertion.
         f.insert(f.begin() + raw, 8, 0);
         // The file pointer follows the moved bytes while the RVA stays, so the two differ by 8.
         Put32(f, header + 20, raw + 8);
       },
       1 << 20,
       "section .reloc runs at RVA " + support::Hex32(Le32(Shipped(), SectionHeader(Shipped(), 1) + 12)) +
           " but lies at file offset " + support::Hex32(Le32(Shipped(), SectionHeader(Shipped(), 1) + 20) + 8)},
  };
  for (const auto &c : cases) {
    Bytes file = Shipped();
    c.breakIt(file);
    auto image = pe::Parse(file);
    // The damage must get past the parser, or the rules would never see it.
    ASSERT_TRUE(image.ok()) << c.what << ": " << image.error();
    // Comparing the whole list also fails a case that breaks a second rule.
    EXPECT_EQ(imagecheck::BrokenRules(*image, c.budget), std::vector<std::string>{c.rule}) << c.what;
  }
}

}  // namespace
