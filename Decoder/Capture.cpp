#include "Decoder/Capture.h"

#include "Decoder/CaptureForms.h"

namespace decoder {

support::Expected<std::vector<StatusCode>> ParseCapture(std::string_view text) {
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && text[first] == '{') {
    return ParseJsonCapture(text);
  }
  return ParseHexLineCapture(text);
}

}  // namespace decoder
