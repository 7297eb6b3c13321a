/*
 * Converts dependency expressions between section bytes, terms and text, and evaluates them. Text
 * is first encoded to bytes and then takes the same path as a section: ParseDepex decodes the
 * terms and Check runs them, so both forms obey one set of rules. The opcode table supplies the
 * names and tells which opcodes carry a GUID. Evaluate keeps its own guards against stack
 * underflow, so it also copes with terms that were never checked.
 */
#include "FirmwareVolume/Depex.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "FirmwareVolume/Layout.h"

namespace fv {
namespace {

using support::Fail;
namespace op = depex_opcode;

struct OpcodeInfo {
  uint8_t opcode;
  std::string_view name;
  bool takesGuid;
};
constexpr OpcodeInfo Opcodes[] = {
    {op::Before, "BEFORE", true}, {op::After, "AFTER", true}, {op::Push, "PUSH", true},
    {op::And, "AND", false},      {op::Or, "OR", false},       {op::Not, "NOT", false},
    {op::True, "TRUE", false},    {op::False, "FALSE", false}, {op::End, "END", false},
    {op::Sor, "SOR", false},
};
// Info uses the opcode as the index, so the rows must stay in ascending opcode order; the assert
// compares their number only.
static_assert(std::size(Opcodes) == op::Sor + 1u, "one row per opcode, in opcode order");

const OpcodeInfo *Info(uint8_t opcode) { return opcode < std::size(Opcodes) ? &Opcodes[opcode] : nullptr; }

std::string At(size_t index) { return " at byte " + std::to_string(index); }

// Checks the terms as a dispatcher runs them: the stack depth after each
// opcode is fixed by the opcodes before it, so one pass decides.
support::Done Check(const std::vector<DepexTerm> &terms, const std::vector<size_t> &offsets) {
  // PUSH PUSH AND END takes the depth through 1, 2, 1 and passes; PUSH PUSH END arrives at END
  // with 2 and fails.
  size_t depth = 0;
  for (size_t index = 0; index < terms.size(); ++index) {
    const uint8_t opcode = terms[index].opcode;
    const std::string where = At(offsets[index]);
    switch (opcode) {
      case op::Before:
      case op::After:
        if (index != 0 || terms.size() != 2 || terms[1].opcode != op::End) {
          return Fail(std::string(Info(opcode)->name) + where + " is not alone before END");
        }
        // Accepted here, because the depth is still 0 and the test at END would refuse it.
        return support::Ok();
      case op::Sor:
        // SOR leaves the depth at 0, so SOR END alone is still refused at END.
        if (index != 0) return Fail("SOR" + where + " is not the first opcode");
        break;
      case op::Push:
      case op::True:
      case op::False:
        // The 64th value is accepted, the 65th refused.
        if (++depth > MaxDepexStack) return Fail("more than " + std::to_string(MaxDepexStack) + " values on the stack" + where);
        break;
      case op::And:
      case op::Or:
        if (depth < 2) return Fail(std::string(Info(opcode)->name) + where + " has fewer than two operands");
        // Two operands are taken and one result is put back.
        --depth;
        break;
      case op::Not:
        if (depth < 1) return Fail("NOT" + where + " has no operand");
        break;
      case op::End:
        if (depth != 1) return Fail("END" + where + " leaves " + std::to_string(depth) + " values, not one");
        if (index + 1 != terms.size()) return Fail("opcodes after END" + where);
        return support::Ok();
    }
  }
  return Fail("no END");
}

}  // namespace

support::Expected<Depex> ParseDepex(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return Fail("empty dependency expression");
  Depex depex;
  std::vector<size_t> offsets;
  for (size_t at = 0; at < bytes.size();) {
    const OpcodeInfo *info = Info(bytes[at]);
    if (info == nullptr) return Fail("unknown opcode 0x" + support::Hex32(bytes[at]).substr(8) + At(at));
    DepexTerm term{bytes[at], {}};
    offsets.push_back(at);
    ++at;
    if (info->takesGuid) {
      // at has already moved past the opcode, so the message uses at - 1 to name the opcode's own
      // position.
      const auto guid = support::GuidAt(bytes, at);
      if (!guid) return Fail(std::string(info->name) + At(at - 1) + " has its GUID cut short");
      term.guid = *guid;
      at += 16;
    }
    depex.terms.push_back(term);
    // Tested before another byte is decoded: a zero byte after END would otherwise read as BEFORE.
    if (term.opcode == op::End && at != bytes.size()) {
      return Fail(std::to_string(bytes.size() - at) + " bytes after END" + At(at - 1));
    }
  }
  SUPPORT_TRY(Check(depex.terms, offsets));
  return depex;
}

// Writes terms without checking them; an opcode outside the table becomes a single byte with no
// GUID. PUSH GUID NOT END takes 17 + 1 + 1 = 19 bytes.
std::vector<uint8_t> EncodeDepex(const Depex &depex) {
  std::vector<uint8_t> bytes;
  for (const DepexTerm &term : depex.terms) {
    bytes.push_back(term.opcode);
    if (Info(term.opcode) != nullptr && Info(term.opcode)->takesGuid) bytes.insert(bytes.end(), term.guid.begin(), term.guid.end());
  }
  return bytes;
}

std::string DepexText(const Depex &depex) {
  std::string text;
  for (const DepexTerm &term : depex.terms) {
    if (!text.empty()) text += ' ';
    const OpcodeInfo *info = Info(term.opcode);
    // An opcode outside the table is shown as hex, which ParseDepexText does not accept back.
    text += info != nullptr ? std::string(info->name) : support::Hex32(term.opcode);
    if (info != nullptr && info->takesGuid) text += ' ' + support::FormatGuid(term.guid);
  }
  return text;
}

support::Expected<Depex> ParseDepexText(std::string_view text) {
  std::vector<std::string> words;
  for (size_t at = 0; at < text.size();) {
    // The cast keeps characters above 0x7f from reaching isspace as negative values, which it does
    // not allow.
    if (std::isspace(uint8_t(text[at]))) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < text.size() && !std::isspace(uint8_t(text[end]))) ++end;
    words.emplace_back(text.substr(at, end - at));
    at = end;
  }
  if (words.empty()) return Fail("empty dependency expression");
  std::vector<uint8_t> bytes;
  for (size_t index = 0; index < words.size(); ++index) {
    // Only this copy is upper-cased; the GUID lookup and the error message use the word as it was
    // written.
    std::string upper = words[index];
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    const auto info = std::find_if(std::begin(Opcodes), std::end(Opcodes),
                                   [&](const OpcodeInfo &row) { return row.name == upper; });
    if (info == std::end(Opcodes)) return Fail(support::Quote(words[index]) + " is not an opcode");
    bytes.push_back(info->opcode);
    if (info->takesGuid) {
      const auto guid = index + 1 < words.size() ? support::ParseGuidOrName(words[index + 1]) : std::nullopt;
      if (!guid) return Fail(std::string(info->name) + " needs a GUID (8-4-4-4-12, or a name such as ModuleFileGuid) after it");
      bytes.insert(bytes.end(), guid->begin(), guid->end());
      // Steps over the GUID word, so that it is not looked up as an opcode.
      ++index;
    }
  }
  // Offsets in errors from here on count encoded bytes, not characters of the text.
  return ParseDepex(bytes);
}

std::string NotPeiOpcode(const Depex &depex) {
  for (const DepexTerm &term : depex.terms) {
    if (term.opcode == op::Before || term.opcode == op::After || term.opcode == op::Sor) {
      return std::string(Info(term.opcode)->name) + " is not an opcode of a PEI dependency expression";
    }
  }
  return "";
}

DepexOutcome Evaluate(const Depex &depex, const std::function<bool(const support::Guid &)> &installed) {
  // Each value on the stack keeps the text of its term and, when false, the
  // smallest term below it that makes it so.
  struct Value {
    // falseTerm is empty whenever value is true; AND relies on this.
    bool value;
    std::string text;
    std::string falseTerm;
  };
  const auto termText = [](const DepexTerm &term) { return DepexText(Depex{{term}}); };
  DepexOutcome outcome;
  std::vector<Value> stack;
  for (const DepexTerm &term : depex.terms) {
    switch (term.opcode) {
      case op::Before:
      case op::After:
        outcome.satisfied = true;
        return outcome;
      case op::Push: {
        const bool present = installed(term.guid);
        // Recorded whether or not it decides the result: PUSH A PUSH B OR END with only A
        // installed is satisfied and still lists B. A GUID pushed twice is listed twice.
        if (!present) outcome.missing.push_back(term.guid);
        stack.push_back({present, termText(term), present ? "" : termText(term)});
        break;
      }
      case op::True:
      case op::False:
        stack.push_back({term.opcode == op::True, termText(term), term.opcode == op::True ? "" : "FALSE"});
        break;
      case op::Not:
        if (!stack.empty()) {
          Value &top = stack.back();
          top.value = !top.value;
          top.text = "NOT " + top.text;
          // A false NOT names itself with its operand, since the operand being true is the cause.
          top.falseTerm = top.value ? "" : top.text;
        }
        break;
      case op::And:
      case op::Or:
        // With too few operands the operator is skipped, and the stack is left as it was.
        if (stack.size() >= 2) {
          Value right = std::move(stack.back());
          stack.pop_back();
          // The left operand's slot becomes the result, so the combined text is built before any
          // of its fields change.
          Value &left = stack.back();
          const bool isAnd = term.opcode == op::And;
          const std::string text = "(" + left.text + (isAnd ? " AND " : " OR ") + right.text + ")";
          if (isAnd) {
            // With A installed and B not, A AND B takes "PUSH B" from the right side. If the left
            // side is false its own term stays; if both are true the right side's empty term is
            // copied.
            if (left.value) left.falseTerm = right.falseTerm;
            left.value = left.value && right.value;
          } else {
            left.value = left.value || right.value;
            left.falseTerm = left.value ? "" : text;
          }
          left.text = text;
        }
        break;
      case op::End:
        outcome.satisfied = stack.size() == 1 && stack.back().value;
        // A stack that does not hold exactly one value has no single term to blame, so END is
        // named.
        if (!outcome.satisfied) outcome.falseTerm = stack.size() == 1 ? stack.back().falseTerm : "END";
        return outcome;
      default:
        // SOR and opcodes outside the table leave the stack alone.
        break;
    }
  }
  outcome.falseTerm = "no END";
  return outcome;
}

}  // namespace fv
