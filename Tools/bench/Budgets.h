// The image's cost budgets, Tools/bench/budgets.txt: one "figure value"
// line each, '#' starting a comment line. The budget test holds every
// figure to its line; imagecheck takes its size budget from image_bytes.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "Support/Expected.h"

namespace figures {

// figure -> budget; an error names the file and line that is not a
// "figure value" line of its own, or a figure given twice.
support::Expected<std::map<std::string, uint64_t>> ReadBudgets(const std::string &path);

}  // namespace figures
