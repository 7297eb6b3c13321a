// Dependency expressions (PI Volume 1 for PEIMs, Volume 2 for drivers, whose
// grammar adds BEFORE, AFTER and SOR): the postfix byte code of a dependency
// section, checked as a dispatcher would run it, evaluated against the PPIs
// (or protocols) installed, and written as text:
// "PUSH 2ab86ef5-ecb5-4134-b556-3854ca1fe1b4 NOT END".
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Support/Expected.h"
#include "Support/Guid.h"

namespace fv {

// The deepest evaluation stack an expression may need; a deeper one is refused.
inline constexpr size_t MaxDepexStack = 64;

struct DepexTerm {
  uint8_t opcode = 0;
  support::Guid guid{};  // BEFORE, AFTER and PUSH only

  bool operator==(const DepexTerm &) const = default;
};

// Ends with END. BEFORE and AFTER stand alone (BEFORE GUID END); SOR, when
// present, comes first and an expression follows it.
struct Depex {
  std::vector<DepexTerm> terms;

  bool operator==(const Depex &) const = default;
};

// The expression of a dependency section's bytes, or why it cannot run: an
// unknown opcode, a GUID cut short, an operator without its operands, no
// END, bytes after END, END that leaves other than one value, BEFORE, AFTER
// or SOR out of place, or more than MaxDepexStack values at once.
support::Expected<Depex> ParseDepex(std::span<const uint8_t> bytes);
std::vector<uint8_t> EncodeDepex(const Depex &depex);

// Opcodes by their PI names, a GUID after BEFORE, AFTER and PUSH, one space
// between; ParseDepexText reads it back (opcodes in either case, a GUID also
// by its well-known name, EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID) and checks it
// as ParseDepex does.
std::string DepexText(const Depex &depex);
support::Expected<Depex> ParseDepexText(std::string_view text);

struct DepexOutcome {
  bool satisfied = false;
  // The PUSH terms whose GUID was not installed, in order.
  std::vector<support::Guid> missing;
  // When not satisfied, the smallest term that makes the expression false,
  // as text: "PUSH GUID" not installed, "FALSE", "NOT PUSH GUID" of one
  // installed, or "(X OR Y)" when both sides are false. An AND names its
  // first false side.
  std::string falseTerm;
};

// PI Volume 1 gives a PEIM's dependency expression the opcodes PUSH, AND,
// OR, NOT, TRUE, FALSE and END; BEFORE, AFTER and SOR are DXE opcodes
// (Volume 2), which a PEI dispatcher has no meaning for. The first of them
// in the expression, as one line: "BEFORE is not an opcode of a PEI
// dependency expression"; empty when the expression is a PEI one.
std::string NotPeiOpcode(const Depex &depex);

// Evaluates a parsed expression, installed(guid) answering each PUSH.
// BEFORE and AFTER order a driver among others and hold no condition: they
// evaluate as satisfied; after SOR the expression that follows is evaluated.
DepexOutcome Evaluate(const Depex &depex, const std::function<bool(const support::Guid &)> &installed);

}  // namespace fv
