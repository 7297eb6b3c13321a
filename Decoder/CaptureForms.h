// The two forms of a capture, each read by its own parser.
#pragma once

#include <string_view>
#include <vector>

#include "Decoder/StatusCode.h"
#include "Support/Expected.h"

namespace decoder {

// The "status_codes" array of the object `peisim --json` prints.
support::Expected<std::vector<StatusCode>> ParseJsonCapture(std::string_view text);

// One "TYPE VALUE DATA" record a line.
support::Expected<std::vector<StatusCode>> ParseHexLineCapture(std::string_view text);

}  // namespace decoder
