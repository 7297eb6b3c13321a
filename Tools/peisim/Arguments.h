// Parsing of peisim's option values: each gives a value or one line saying
// what is wrong with the text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Session.h"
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

// FORMAT as typed, with the escapes \n, \r, \t and \\ turned into their
// characters (as printf(1) does); any other backslash is kept as it is.
std::string UnescapeFormat(std::string_view text);

// The services whose faults can be injected from the command line.
const std::vector<sim::Service> &InjectableServices();

}  // namespace peisim
