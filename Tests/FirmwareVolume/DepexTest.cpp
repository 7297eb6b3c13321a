// Dependency expressions as PI gives them: postfix byte code checked as a
// dispatcher runs it, its text form, and its evaluation.
#include <gtest/gtest.h>

#include "FirmwareVolume/Depex.h"

namespace {

// Both are in lower case, as DepexText prints GUIDs, because the tests compare whole strings. A is
// also what EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID resolves to.
constexpr const char *A = "2ab86ef5-ecb5-4134-b556-3854ca1fe1b4";
constexpr const char *B = "59d1c24f-50f1-401a-b101-f33e0daed443";

// Each text goes through a full circle: parsed, printed back unchanged, encoded, and the bytes
// accepted by the byte parser.
TEST(Depex, TextAndBytesOfSoundExpressions) {
  struct Case {
    std::string text;
    std::vector<uint8_t> bytes;  // the opcodes, GUIDs left out
  };
  const Case cases[] = {
      {"TRUE END", {0x06, 0x08}},
      {"FALSE NOT END", {0x07, 0x05, 0x08}},
      {std::string("PUSH ") + A + " PUSH " + B + " AND END", {0x02, 0x02, 0x03, 0x08}},
      {std::string("SOR PUSH ") + A + " END", {0x09, 0x02, 0x08}},
      {std::string("BEFORE ") + A + " END", {0x00, 0x08}},
      {std::string("AFTER ") + B + " END", {0x01, 0x08}},
  };
  for (const Case &c : cases) {
    const auto depex = fv::ParseDepexText(c.text);
    ASSERT_TRUE(depex) << c.text << ": " << depex.error();
    EXPECT_EQ(fv::DepexText(*depex), c.text);
    std::vector<uint8_t> opcodes;
    const auto bytes = fv::EncodeDepex(*depex);
    // Opcodes 0x00 to 0x02 (BEFORE, AFTER, PUSH) are followed by a 16-byte GUID, so the walk steps
    // 17 bytes over them and 1 over the others. For PUSH A PUSH B AND END it stops at bytes 0, 17,
    // 34 and 35 and collects 02 02 03 08.
    for (size_t at = 0; at < bytes.size(); at += bytes[at] <= 0x02 ? 17 : 1) opcodes.push_back(bytes[at]);
    EXPECT_EQ(opcodes, c.bytes) << c.text;
    EXPECT_EQ(fv::ParseDepex(bytes).ok(), true) << c.text;
  }
}

// A GUID may be typed by its well-known name; the text shows its digits.
TEST(Depex, GuidsByName) {
  // Keywords are accepted in lower case too; the printed form has them in upper case, with each
  // name replaced by its GUID.
  const auto depex = fv::ParseDepexText("push EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID PUSH ModuleFileGuid or end");
  ASSERT_TRUE(depex) << depex.error();
  EXPECT_EQ(fv::DepexText(*depex), std::string("PUSH ") + A + " PUSH eb00db50-c654-460f-8d7a-0e444fd32b45 OR END");
  const auto unknown = fv::ParseDepexText("PUSH NoSuchGuid END");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "PUSH needs a GUID (8-4-4-4-12, or a name such as ModuleFileGuid) after it");
}

TEST(Depex, ExpressionsThatCannotRunSayWhy) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::string error;
  };
  // 65 TRUEs fill bytes 0 to 64, so the one at byte 64 is the first beyond the limit. The 64 ANDs
  // would bring the stack back to one value, which leaves the depth as the only defect.
  std::vector<uint8_t> deep(65, 0x06);
  deep.insert(deep.end(), 64, 0x03);
  deep.push_back(0x08);
  std::vector<uint8_t> deepest(64, 0x06);  // exactly as deep as allowed
  deepest.insert(deepest.end(), 63, 0x03);
  deepest.push_back(0x08);
  // The limit is checked from both sides: 64 values must pass, so that the refusal of 65 shows
  // exactly where it lies.
  ASSERT_TRUE(fv::ParseDepex(deepest)) << fv::ParseDepex(deepest).error();
  // The offset in a message is that of the opcode at fault, not of the place where reading
  // stopped: a PUSH at byte 0 with 2 of its 16 GUID bytes is reported at byte 0. The BEFORE case
  // carries its whole GUID, so that only its position after TRUE is wrong.
  const Case cases[] = {
      {{}, "empty dependency expression"},
      {{0x06}, "no END"},
      {deep, "more than 64 values on the stack at byte 64"},
      {{0x06, 0x03, 0x08}, "AND at byte 1 has fewer than two operands"},
      {{0x05, 0x08}, "NOT at byte 0 has no operand"},
      {{0x06, 0x06, 0x08}, "END at byte 2 leaves 2 values, not one"},
      {{0x08}, "END at byte 0 leaves 0 values, not one"},
      {{0x06, 0x08, 0x06}, "1 bytes after END at byte 1"},
      {{0x0a, 0x08}, "unknown opcode 0x0a at byte 0"},
      {{0x02, 0x01, 0x02}, "PUSH at byte 0 has its GUID cut short"},
      {{0x06, 0x09, 0x08}, "SOR at byte 1 is not the first opcode"},
      {{0x06, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0x08}, "BEFORE at byte 1 is not alone before END"},
  };
  for (const Case &c : cases) {
    const auto depex = fv::ParseDepex(c.bytes);
    ASSERT_FALSE(depex) << c.error;
    EXPECT_EQ(depex.error(), c.error);
  }
}

TEST(Depex, EvaluatesAgainstWhatIsInstalledAndNamesTheFalseTerm) {
  const auto a = *support::ParseGuid(A);
  // Only A counts as installed, so a PUSH of B is false throughout the cases.
  const auto installed = [&](const support::Guid &guid) { return guid == a; };
  const std::string pushA = std::string("PUSH ") + A, pushB = std::string("PUSH ") + B;
  struct Case {
    std::string text;
    bool satisfied;
    // Counts the pushes of absent PPIs, whether or not they decide the outcome: B NOT is satisfied
    // with 1 missing, and B pushed twice counts 2. BEFORE and AFTER count nothing, even though B
    // is absent.
    size_t missing;
    // The term is narrowed as far as one operand explains the result. A false AND hands on its
    // false operand, while a false OR or NOT is named whole, written infix with parentheses around
    // AND and OR: A TRUE AND NOT gives NOT (A AND TRUE).
    std::string falseTerm;  // empty when satisfied
  };
  const Case cases[] = {
      {"TRUE END", true, 0, ""},
      {"FALSE END", false, 0, "FALSE"},
      {"TRUE NOT END", false, 0, "NOT TRUE"},
      {pushA + " END", true, 0, ""},
      {pushB + " END", false, 1, pushB},
      {pushB + " NOT END", true, 1, ""},
      {pushA + " NOT END", false, 0, "NOT " + pushA},
      {pushA + " NOT NOT END", true, 0, ""},
      {pushA + " " + pushB + " AND END", false, 1, pushB},
      {pushB + " " + pushA + " AND END", false, 1, pushB},
      {pushA + " " + pushB + " OR END", true, 1, ""},
      {pushB + " FALSE OR END", false, 1, "(" + pushB + " OR FALSE)"},
      // The AND's false side is the OR of two absent PPIs, named whole.
      {pushA + " " + pushB + " " + pushB + " OR AND END", false, 2, "(" + pushB + " OR " + pushB + ")"},
      {pushA + " " + pushB + " AND NOT END", true, 1, ""},
      {pushA + " TRUE AND NOT END", false, 0, "NOT (" + pushA + " AND TRUE)"},
      {"SOR " + pushA + " END", true, 0, ""},
      {"SOR " + pushB + " END", false, 1, pushB},
      {std::string("BEFORE ") + B + " END", true, 0, ""},
      {std::string("AFTER ") + B + " END", true, 0, ""},
  };
  for (const Case &c : cases) {
    const auto depex = fv::ParseDepexText(c.text);
    ASSERT_TRUE(depex) << depex.error();
    const auto outcome = fv::Evaluate(*depex, installed);
    EXPECT_EQ(outcome.satisfied, c.satisfied) << c.text;
    EXPECT_EQ(outcome.missing.size(), c.missing) << c.text;
    EXPECT_EQ(outcome.falseTerm, c.falseTerm) << c.text;
  }
}

// PI Volume 1's PEI grammar has PUSH, AND, OR, NOT, TRUE, FALSE and END;
// BEFORE, AFTER and SOR come from the DXE grammar of Volume 2.
TEST(Depex, PeiExpressionsHoldNoDxeOpcode) {
  const std::string pushA = std::string("PUSH ") + A;
  // The second string is the expected message, empty when the expression has no DXE opcode. The
  // first case uses all seven PEI opcodes in one expression.
  const std::pair<std::string, std::string> cases[] = {
      {pushA + " TRUE AND NOT FALSE OR END", ""},
      {std::string("BEFORE ") + A + " END", "BEFORE is not an opcode of a PEI dependency expression"},
      {std::string("AFTER ") + A + " END", "AFTER is not an opcode of a PEI dependency expression"},
      {"SOR " + pushA + " END", "SOR is not an opcode of a PEI dependency expression"},
  };
  // ParseDepexText takes the opcodes of both grammars, so the PEI restriction is a separate check
  // on the parsed expression. A text added to the cases has to parse, as the result is
  // dereferenced directly.
  for (const auto &[text, line] : cases) EXPECT_EQ(fv::NotPeiOpcode(*fv::ParseDepexText(text)), line) << text;
}

}  // namespace
