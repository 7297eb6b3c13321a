/*
 * Turns the text of peisim's option values and call arguments into typed values, or into one line
 * that quotes the text at fault. ParseNumber is the base for the numeric forms: guest arguments,
 * the level of a print call and the line of an assert call all go through it with their width in
 * bits. The print parser builds on the guest argument parser and then weighs the bytes given
 * against those the format names. Apart from two constant lists, of services and of argument
 * forms, the functions keep no state, so they can be called in any order.
 */
#include "Tools/peisim/Arguments.h"

#include "Decoder/Decode.h"
#include "Support/EfiStatus.h"
#include "Support/HexText.h"
#include "Support/Text.h"

namespace peisim {

using support::Fail;

support::Expected<std::vector<uint8_t>> ParseHexBytes(std::string_view text) {
  // The qualified name is needed: without it the lookup would find this one-argument function
  // instead of the parser that takes the separators.
  auto bytes = support::ParseHexBytes(text, " :-");
  if (!bytes) return Fail("bad hex " + support::Quote(text) + ": " + bytes.error());
  return bytes;
}

// Without a 0x prefix the text is decimal, leading zeros included, so "010" is ten. A bare "0x" is
// too short to count as hex and fails as decimal at the 'x'. Signs and spaces are refused like any
// other non-digit.
support::Expected<uint64_t> ParseNumber(std::string_view text, unsigned bits) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string_view digits = hex ? text.substr(2) : text;
  if (digits.empty()) return Fail("bad number " + support::Quote(text));
  uint64_t value = 0;
  // Shifting a 64-bit value by 64 is undefined, so that width gets its limit directly.
  const uint64_t limit = bits >= 64 ? ~0ull : (1ull << bits) - 1;
  for (char c : digits) {
    const int digit = hex ? support::HexDigitValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    const unsigned base = hex ? 16 : 10;
    if (digit < 0) return Fail("bad number " + support::Quote(text));
    // Tested before multiplying, so value never wraps. With 8 bits the limit is 255: at the last
    // digit of "256", 25 > (255 - 6) / 10 = 24 and the number is refused; for "255", 25 > 25 is
    // false and it passes. The limit must be no smaller than the largest digit, or the subtraction
    // itself would wrap.
    if (value > (limit - unsigned(digit)) / base) {
      return Fail("number " + support::Quote(text) + " does not fit in " + std::to_string(bits) + " bits");
    }
    value = value * base + unsigned(digit);
  }
  return value;
}

std::string UnescapeFormat(std::string_view text) {
  std::string out;
  for (size_t index = 0; index < text.size(); ++index) {
    const char next = index + 1 < text.size() ? text[index + 1] : '\0';
    // '\0' stands for "no escape", which also covers a backslash at the very end of the text.
    const char replaced = next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next == '\\' ? '\\' : '\0';
    if (text[index] == '\\' && replaced != '\0') {
      out.push_back(replaced);
      // Skips the character just used, so the second backslash of a pair cannot start another
      // escape: \\n becomes a backslash and an n, not a line break.
      ++index;
    } else {
      out.push_back(text[index]);
    }
  }
  return out;
}

// This one list decides what ParseInjection accepts and which names its error and the help text
// show. It is static, so the returned reference stays valid.
const std::vector<sim::Service> &InjectableServices() {
  static const std::vector<sim::Service> services = {sim::Service::LocatePpi, sim::Service::GetVariable,
                                                     sim::Service::CreateHob, sim::Service::NotifyPpi,
                                                     sim::Service::ReportStatusCode};
  return services;
}

std::string InjectableServiceNames() {
  std::string names;
  for (sim::Service service : InjectableServices()) names += (names.empty() ? "" : ", ") + std::string(sim::ServiceName(service));
  return names;
}

support::Expected<sim::PpiTiming> ParsePpiTiming(std::string_view text) {
  std::string names;
  // The names gathered on the way are used only if nothing matches, and by then the list is
  // complete.
  for (const PpiTimingName &timing : PpiTimingNames) {
    if (text == timing.name) return timing.timing;
    names += (names.empty() ? "" : ", ") + std::string(timing.name);
  }
  return Fail("bad --ppi " + support::Quote(text) + ": expected " + names);
}

support::Expected<std::pair<sim::Service, uint32_t>> ParseInjection(std::string_view text) {
  const size_t equals = text.find('=');
  if (equals == std::string_view::npos) return Fail("bad --inject " + support::Quote(text) + ": expected SERVICE=STATUS");
  const std::string_view name = text.substr(0, equals);
  const std::string_view statusText = text.substr(equals + 1);
  const auto service = sim::ServiceByName(name);
  bool injectable = false;
  // An empty result equals no candidate, so an unknown name and a known service that is not on the
  // list are both refused. This is what allows *service to be read below.
  for (sim::Service candidate : InjectableServices()) injectable |= service == candidate;
  if (!injectable) return Fail("unknown service " + support::Quote(name) + " (known: " + InjectableServiceNames() + ")");
  const auto status = support::ParseEfiStatus(statusText);
  if (!status) return Fail("bad status " + support::Quote(statusText) + ": expected hex or an EFI status name");
  return std::pair{*service, *status};
}

support::Expected<sim::GuestArgument> ParseGuestArgument(std::string_view text) {
  const size_t colon = text.find(':');
  const std::string_view kind = text.substr(0, colon);
  // Only the first colon separates, so "str:a:b" carries the text "a:b".
  const std::string_view value = colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
  using Kind = sim::GuestArgument::Kind;
  struct Form {
    std::string_view name;
    Kind kind;
    unsigned bits;  // 0 for text
  };
  static constexpr Form forms[] = {{"u32", Kind::U32, 32},
                                   {"u64", Kind::U64, 64},
                                   {"ptr", Kind::Pointer, 32},
                                   {"str", Kind::AsciiString, 0},
                                   {"wstr", Kind::Utf16String, 0}};
  for (const Form &form : forms) {
    // Without a colon no form matches, so a bare "u32" ends in the error below and is not read as
    // an empty value.
    if (colon == std::string_view::npos || kind != form.name) continue;
    sim::GuestArgument argument;
    argument.kind = form.kind;
    // Text is taken as typed, without escapes, and may be empty, as in "str:".
    if (form.bits == 0) {
      argument.text = std::string(value);
      return argument;
    }
    auto number = ParseNumber(value, form.bits);
    if (!number) return Fail("bad argument " + support::Quote(text) + ": " + number.error());
    argument.number = *number;
    return argument;
  }
  return Fail("bad argument " + support::Quote(text) + ": expected u32:N, u64:N, ptr:N, str:TEXT or wstr:TEXT");
}

support::Expected<sim::LibraryCall> ParsePrintCall(std::string_view level, std::string_view format,
                                                   const std::vector<std::string> &arguments, bool allowMissing) {
  auto number = ParseNumber(level, 32);
  if (!number) return Fail("LEVEL: " + number.error());
  if (arguments.size() > MaxPrintArguments) {
    return Fail(std::to_string(arguments.size()) + " ARGs, more than the " + std::to_string(MaxPrintArguments) +
                " print takes");
  }
  sim::LibraryCall call = sim::PrintCall(uint32_t(*number), UnescapeFormat(format));
  size_t given = 0;
  for (const std::string &text : arguments) {
    SUPPORT_TRY_ASSIGN(const sim::GuestArgument argument, ParseGuestArgument(text));
    given += argument.bytes();
    call.arguments.push_back(argument);
  }
  // Counted on the unescaped format, the text the call really carries. Only too few bytes are
  // refused; surplus arguments are let through.
  const size_t named = decoder::PackedArgumentBytes(*call.text);
  if (named > given && !allowMissing) {
    return Fail("FORMAT " + support::Quote(*call.text) + " takes " + std::to_string(named) +
                " bytes of arguments, the ARGs give " + std::to_string(given) +
                " (--allow-missing-args runs it anyway)");
  }
  return call;
}

// Unlike a print format, the file and the expression are passed on without turning escapes into
// characters.
support::Expected<sim::LibraryCall> ParseAssertCall(const std::string &file, std::string_view line,
                                                    const std::string &expression) {
  auto number = ParseNumber(line, 32);
  if (!number) return Fail("LINE: " + number.error());
  return sim::AssertCall(file, uint32_t(*number), expression);
}

}  // namespace peisim
