#include "Report.h"

#include <nlohmann/json.hpp>

#include "Decoder/EfiStatus.h"
#include "Decoder/Capture.h"
#include "Support/Guid.h"
#include "Support/LittleEndian.h"
#include "Support/HexText.h"

namespace peisim {
namespace {

using support::Hex32;

std::string Hex(const std::vector<uint8_t> &bytes, size_t from = 0, const char *separator = "") {
  return support::HexBytes(std::span(bytes).subspan(std::min(from, bytes.size())), separator);
}

uint16_t Le16(const std::vector<uint8_t> &bytes, size_t at) { return support::ReadLe16(bytes, at).value_or(0); }

std::optional<support::Guid> GuidAt(const std::vector<uint8_t> &bytes, size_t at) {
  if (bytes.size() < at + 16) return std::nullopt;
  support::Guid guid;
  std::copy(bytes.begin() + long(at), bytes.begin() + long(at) + 16, guid.begin());
  return guid;
}

std::string StatusText(const std::optional<uint32_t> &status) {
  return status ? decoder::EfiStatusName(*status) + " (" + Hex32(*status) + ")" : "did not return";
}

nlohmann::json StatusJson(const std::optional<uint32_t> &status) {
  if (!status) return nullptr;
  return {{"status", Hex32(*status)}, {"name", decoder::EfiStatusName(*status)}};
}

}  // namespace

std::string RenderText(const Report &report) {
  std::string out;
  out += "entry: " + StatusText(report.entry) + "\n";
  for (size_t index = 0; index < report.notifications.size(); ++index) {
    out += "notification " + std::to_string(index + 1) + ": " + StatusText(report.notifications[index]) + "\n";
  }
  out += "hobs after the PHIT: " + std::to_string(report.hobs.size()) + "\n";
  for (const auto &hob : report.hobs) {
    out += "  type " + std::to_string(Le16(hob, 0)) + ", length " + std::to_string(Le16(hob, 2));
    if (Le16(hob, 0) == 4 && hob.size() >= 24) {
      out += ", name " + support::FormatGuid(*GuidAt(hob, 8)) + ", data " + Hex(hob, 24, " ");
    } else {
      out += ", bytes " + Hex(hob, 0, " ");
    }
    out += "\n";
  }
  out += "status codes: " + std::to_string(report.statusCodes.size()) + "\n";
  for (const auto &code : report.statusCodes) {
    std::string text = code.text;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    out += "  " + text + "\n";
  }
  out += "fault: " + (report.fault ? report.fault->description : std::string("none")) + "\n";
  out += "stack peak: " + std::to_string(report.stackPeakBytes) + " bytes, instructions: " +
         std::to_string(report.instructions) + "\n";
  return out;
}

std::string RenderJson(const Report &report) {
  nlohmann::json json;
  json["entry"] = StatusJson(report.entry);
  json["notifications"] = nlohmann::json::array();
  for (const auto &status : report.notifications) json["notifications"].push_back(StatusJson(status));
  json["hobs"] = nlohmann::json::array();
  for (const auto &hob : report.hobs) {
    const auto name = Le16(hob, 0) == 4 ? GuidAt(hob, 8) : std::nullopt;
    json["hobs"].push_back({{"type", Le16(hob, 0)},
                            {"length", Le16(hob, 2)},
                            {"name", name ? nlohmann::json(support::FormatGuid(*name)) : nlohmann::json(nullptr)},
                            {"bytes", Hex(hob)}});
  }
  json["status_codes"] = nlohmann::json::array();
  for (const auto &code : report.statusCodes) {
    // The decoder's JSON form of a record, the one decode --json prints too.
    json["status_codes"].push_back(nlohmann::json::parse(decoder::RecordJson(code.record, code.text)));
  }
  if (report.fault) {
    json["fault"] = {{"kind", report.fault->kind},
                     {"address", Hex32(report.fault->address)},
                     {"eip", Hex32(report.fault->eip)},
                     {"description", report.fault->description}};
  } else {
    json["fault"] = nullptr;
  }
  json["stack_peak_bytes"] = report.stackPeakBytes;
  json["instructions"] = report.instructions;
  return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string RenderJsonError(const std::string &message) {
  return nlohmann::json{{"error", message}}.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace peisim
