// peisim's two renderings of a report: text for people, one JSON object for tools.
#pragma once

#include <string>

#include "Session.h"

namespace peisim {

std::string RenderText(const Report &report);
std::string RenderJson(const Report &report);

}  // namespace peisim
