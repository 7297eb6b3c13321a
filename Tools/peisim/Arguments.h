// Parsing of peisim's option values: each gives a value or one line saying
// what is wrong with the text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Tools/peisim/Session.h"
#include "Support/Expected.h"

namespace peisim {

// Hex digits, two per byte, any length; spaces, ':' and '-' between bytes are allowed.
support::Expected<std::vector<uint8_t>> ParseHexBytes(std::string_view text);
// A number in decimal or 0x-prefixed hex that fits the given bits.
support::Expected<uint64_t> ParseNumber(std::string_view text, unsigned bits);
// SERVICE=STATUS, STATUS as hex or as an EFI status name.
support::Expected<std::pair<sim::Service, uint32_t>> ParseInjection(std::string_view text);
// u32:N, u64:N, ptr:N, str:TEXT or wstr:TEXT.
support::Expected<sim::GuestArgument> ParseGuestArgument(std::string_view text);

// The values of --ppi, each with the timing of the variable PPI it names.
struct PpiTimingName {
  std::string_view name;
  sim::PpiTiming timing;
};
inline constexpr PpiTimingName PpiTimingNames[] = {
    {"before", sim::PpiTiming::Before}, {"after", sim::PpiTiming::After}, {"never", sim::PpiTiming::Never}};
support::Expected<sim::PpiTiming> ParsePpiTiming(std::string_view text);

// The call print makes: LEVEL, FORMAT as typed (see UnescapeFormat) and its
// ARGs. Refused when the ARGs give fewer bytes than FORMAT names, unless
// allowMissing: the module would read past them, which looks like a module
// fault but is a typing error.
support::Expected<sim::LibraryCall> ParsePrintCall(std::string_view level, std::string_view format,
                                                   const std::vector<std::string> &arguments, bool allowMissing);
// The call assert makes: DebugAssert(FILE, LINE, EXPRESSION), LINE a
// 32-bit number as ParseNumber takes it.
support::Expected<sim::LibraryCall> ParseAssertCall(const std::string &file, std::string_view line,
                                                    const std::string &expression);
// ARGs print takes: far more than the module's 96-byte list holds, far
// fewer than the emulated stack holds.
inline constexpr size_t MaxPrintArguments = 256;

// FORMAT as typed, with the escapes \n, \r, \t and \\ turned into their
// characters (as printf(1) does); any other backslash is kept as it is.
std::string UnescapeFormat(std::string_view text);

// The services whose faults can be injected from the command line, and
// their names as --inject takes them ("locate-ppi, get-variable, ...").
const std::vector<sim::Service> &InjectableServices();
std::string InjectableServiceNames();

}  // namespace peisim
