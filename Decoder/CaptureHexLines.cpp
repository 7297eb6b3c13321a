// Hex lines: "TYPE VALUE DATA", TYPE and VALUE in hex (0x optional), DATA
// the hex of the whole status-code data, header included. DATA may be
// absent (no data) or split by blanks. Blank lines and '#' lines are skipped.
#include <string>

#include "Decoder/CaptureForms.h"
#include "Decoder/Hex.h"

namespace decoder {

namespace {

constexpr std::string_view Blanks = " \t\r";

std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t at = line.find_first_not_of(Blanks);
  while (at != std::string_view::npos) {
    size_t end = std::min(line.find_first_of(Blanks, at), line.size());
    fields.push_back(line.substr(at, end - at));
    at = line.find_first_not_of(Blanks, end);
  }
  return fields;
}

support::Expected<StatusCode> ParseLine(std::string_view line) {
  std::vector<std::string_view> fields = SplitFields(line);
  if (fields.size() < 2) {
    return support::Fail("expected TYPE VALUE DATA");
  }
  auto type = ParseHex32(fields[0]);
  if (!type) {
    return support::Fail("bad type '" + std::string(fields[0]) + "'");
  }
  auto value = ParseHex32(fields[1]);
  if (!value) {
    return support::Fail("bad value '" + std::string(fields[1]) + "'");
  }
  std::string digits;
  for (size_t i = 2; i < fields.size(); ++i) {
    digits += fields[i];
  }
  auto data = HexToBytes(digits);
  if (!data) {
    return support::Fail(data.error());
  }
  StatusCode code;
  code.type = *type;
  code.value = *value;
  code.data = std::move(*data);
  return code;
}

}  // namespace

support::Expected<std::vector<StatusCode>> ParseHexLineCapture(std::string_view text) {
  std::vector<StatusCode> codes;
  size_t lineNumber = 0;
  while (!text.empty()) {
    size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    ++lineNumber;

    size_t first = line.find_first_not_of(Blanks);
    if (first == std::string_view::npos || line[first] == '#') {
      continue;
    }
    auto code = ParseLine(line);
    if (!code) {
      return support::Fail("line " + std::to_string(lineNumber) + ": " + code.error());
    }
    codes.push_back(std::move(*code));
  }
  return codes;
}

}  // namespace decoder
