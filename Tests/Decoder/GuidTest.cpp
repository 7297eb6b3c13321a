/*
 * Checks that FormatGuid and ParseGuid convert between the 16 stored bytes and the 36-character
 * text, and that ParseGuid gives nullopt for text of another shape.
 */
#include <gtest/gtest.h>

#include "Decoder/StatusCodeDecoder.h"

namespace decoder_test {
namespace {

// eb00db50-c654-460f-8d7a-0e444fd32b45 as stored: the first three fields
// little-endian.
constexpr decoder::Guid ModuleFileGuid = {0x50, 0xdb, 0x00, 0xeb, 0x54, 0xc6, 0x0f, 0x46,
                                          0x8d, 0x7a, 0x0e, 0x44, 0x4f, 0xd3, 0x2b, 0x45};

TEST(Guid, FormatsStoredFieldsInTextOrder) {
  // Bytes 50 db 00 eb come out as eb00db50, while the last eight bytes print in stored order.
  EXPECT_EQ(decoder::FormatGuid(ModuleFileGuid), "eb00db50-c654-460f-8d7a-0e444fd32b45");
  EXPECT_EQ(decoder::FormatGuid(decoder::DebugDataTypeGuid), "9a4e9246-d553-11d5-87e2-00062945c3b9");
  EXPECT_EQ(decoder::FormatGuid(decoder::SpecificDataTypeGuid), "335984bd-e805-409a-b8f8-d27ece5ff7a6");
}

TEST(Guid, ParsesEitherCase) {
  EXPECT_EQ(decoder::ParseGuid("eb00db50-c654-460f-8d7a-0e444fd32b45"), ModuleFileGuid);
  EXPECT_EQ(decoder::ParseGuid("EB00DB50-C654-460F-8D7A-0E444FD32B45"), ModuleFileGuid);
}

TEST(Guid, RejectsOtherForms) {
  // Besides wrong lengths (35 and 37), some cases keep all 36 characters: a hyphen one place late,
  // a non-hex digit, a plus for a hyphen.
  for (const char *text : {"", "eb00db50-c654-460f-8d7a-0e444fd32b4", "eb00db50-c654-460f-8d7a-0e444fd32b456",
                           "eb00db50c-654-460f-8d7a-0e444fd32b45", "eb00db50-c654-460f-8d7a-0e444fd32b4g",
                           "{eb00db50-c654-460f-8d7a-0e444fd32b45}", "eb00db50-c654-460f-8d7a+0e444fd32b45"}) {
    EXPECT_EQ(decoder::ParseGuid(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace decoder_test
