// Status codes read back from a capture, in either of its two forms.
#pragma once

#include <string_view>
#include <vector>

#include "Decoder/StatusCode.h"
#include "Support/Expected.h"

namespace decoder {

// Text whose first non-blank character is '{' is read as the JSON object
// that `peisim --json` prints (its "status_codes" array); anything else as
// hex lines, one "TYPE VALUE DATA" record a line, '#' lines and blank lines
// skipped. Errors name the line or the JSON field.
support::Expected<std::vector<StatusCode>> ParseCapture(std::string_view text);

}  // namespace decoder
