/*
 * Checks the mapping between 32-bit status values and their names in both directions. A value
 * without a name comes out as hex text, and text that is neither a known name nor acceptable hex
 * parses to nullopt. The round trip walks the table itself, so a new entry is covered as soon as
 * it is added.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <set>
#include <string_view>

#include "Support/EfiStatus.h"

namespace support_test {
namespace {

// Bit 31 marks an error: 0x80000002 and 2 share their low bits, so a lookup that masked the top
// bit off would confuse them.
TEST(EfiStatus, ErrorsAndWarningsWithTheSameLowBitsDiffer) {
  EXPECT_EQ(support::EfiStatusName(0x80000002), "EFI_INVALID_PARAMETER");
  EXPECT_EQ(support::EfiStatusName(2), "EFI_WARN_DELETE_FAILURE");
  EXPECT_EQ(support::EfiStatusName(0x80000004), "EFI_BAD_BUFFER_SIZE");
  EXPECT_EQ(support::EfiStatusName(4), "EFI_WARN_BUFFER_TOO_SMALL");
}

TEST(EfiStatus, UnnamedValuesAreHex) {
  // 29 and 30 have no error name; 8 no warning name.
  for (uint32_t value : {0x8000001Du, 0x8000001Eu, 8u, 0x80000024u, 0xffffffffu}) {
    // "0x", eight digits and the NUL fill exactly 11 bytes.
    char text[11];
    std::snprintf(text, sizeof(text), "0x%08X", value);
    EXPECT_EQ(support::EfiStatusName(value), text);
  }
}

TEST(EfiStatus, EveryNameIsUniqueAndParsesBack) {
  std::set<uint32_t> values;
  std::set<std::string_view> names;
  for (const support::EfiStatusEntry &entry : support::EfiStatusTable) {
    // insert().second is false for a duplicate, which would make one direction ambiguous.
    EXPECT_TRUE(values.insert(entry.value).second) << entry.name;
    EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
    EXPECT_EQ(support::EfiStatusName(entry.value), entry.name);
    EXPECT_EQ(support::ParseEfiStatus(entry.name), entry.value) << entry.name;
  }
}

TEST(EfiStatus, ParsesHexWithOrWithoutPrefix) {
  struct Case {
    const char *text;
    std::optional<uint32_t> value;
  };
  const Case cases[] = {
      {"0x8000000E", 0x8000000e}, {"8000000e", 0x8000000e}, {"0X7", 7},           {"EFI_HTTP_ERROR", 0x80000023},
      {"", std::nullopt},         {"0x", std::nullopt},     {"123456789", std::nullopt}, {"EFI_BOGUS", std::nullopt},
      {"efi_success", std::nullopt}, {" 0x1", std::nullopt},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(support::ParseEfiStatus(c.text), c.value) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace support_test
