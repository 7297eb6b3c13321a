// peisim's two renderings of a report: text for people, one JSON object for tools.
#pragma once

#include <string>

#include "Tools/peisim/Session.h"

namespace peisim {

std::string RenderText(const Report &report);
std::string RenderJson(const Report &report);
// {"error": message}, what --json prints for bad input.
std::string RenderJsonError(const std::string &message);

}  // namespace peisim
