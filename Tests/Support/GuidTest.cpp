// EFI_GUID's text form, and the well-known GUIDs against the values the
// standards and the module's description write down.
#include <gtest/gtest.h>

#include "Support/Guid.h"

namespace {

// eb00db50-c654-460f-8d7a-0e444fd32b45 as stored: the first three fields
// little-endian.
constexpr support::Guid ModuleFile = {0x50, 0xdb, 0x00, 0xeb, 0x54, 0xc6, 0x0f, 0x46,
                                      0x8d, 0x7a, 0x0e, 0x44, 0x4f, 0xd3, 0x2b, 0x45};

// The bytes 50 db 00 eb print as eb00db50, since the first three fields are reversed from storage
// to text; the last eight bytes print in stored order.
TEST(Guid, FormatsStoredFieldsInTextOrder) {
  EXPECT_EQ(support::FormatGuid(ModuleFile), "eb00db50-c654-460f-8d7a-0e444fd32b45");
  EXPECT_EQ(support::ModuleFileGuid, ModuleFile);
}

// A constant whose first fields were entered in text order would fail here: 2a b8 6e f5 would
// print as f56eb82a.
TEST(Guid, WellKnownGuidsHaveTheirPublishedValues) {
  EXPECT_EQ(support::FormatGuid(support::ReadOnlyVariable2PpiGuid), "2ab86ef5-ecb5-4134-b556-3854ca1fe1b4");
  EXPECT_EQ(support::FormatGuid(support::DebugLevelVariableGuid), "59d1c24f-50f1-401a-b101-f33e0daed443");
  EXPECT_EQ(support::FormatGuid(support::StatusCodeDataTypeDebugGuid), "9a4e9246-d553-11d5-87e2-00062945c3b9");
  EXPECT_EQ(support::FormatGuid(support::StatusCodeSpecificDataGuid), "335984bd-e805-409a-b8f8-d27ece5ff7a6");
}

TEST(Guid, ParsesEitherCase) {
  EXPECT_EQ(support::ParseGuid("eb00db50-c654-460f-8d7a-0e444fd32b45"), ModuleFile);
  EXPECT_EQ(support::ParseGuid("EB00DB50-C654-460F-8D7A-0E444FD32B45"), ModuleFile);
}

TEST(Guid, RejectsOtherForms) {
  // Beyond the wrong lengths, three cases keep the right 36 characters, so a length check alone
  // can't refuse them: a hyphen one place late, a 'g' among the digits, and a '+' where the last
  // hyphen belongs.
  for (const char *text : {"", "eb00db50-c654-460f-8d7a-0e444fd32b4", "eb00db50-c654-460f-8d7a-0e444fd32b456",
                           "eb00db50c-654-460f-8d7a-0e444fd32b45", "eb00db50-c654-460f-8d7a-0e444fd32b4g",
                           "{eb00db50-c654-460f-8d7a-0e444fd32b45}", "eb00db50-c654-460f-8d7a+0e444fd32b45"}) {
    EXPECT_EQ(support::ParseGuid(text), std::nullopt) << text;
  }
}

}  // namespace
