/*
 * Turns a finished Report into the text for people or the JSON object for tools. RenderText and
 * RenderJson walk the same report in parallel, with pairs of helpers for statuses, traces, faults,
 * dispatch passes and coverage, so a change to one form usually has a counterpart in the other.
 * The helpers share no state: each takes what it shows as arguments and returns a string or a JSON
 * value. An empty optional stands for something that did not happen or is not known, and becomes
 * words in the text and null or an absent key in the JSON. Image names appear only when the
 * dispatch lists more than one image. Text escapes names as it goes and then makes the whole
 * output printable, while JSON keeps the raw bytes until the final dump.
 */
#include "Tools/peisim/Report.h"

#include <nlohmann/json.hpp>

#include "Decoder/Capture.h"
#include "Support/EfiStatus.h"
#include "Support/Guid.h"
#include "Support/LittleEndian.h"
#include "Support/HexText.h"
#include "Support/Text.h"

namespace peisim {
namespace {

using support::Hex32;

// Clamping from to the size keeps subspan within its precondition: bytes shorter than from give an
// empty string, not undefined behaviour.
std::string Hex(const std::vector<uint8_t> &bytes, size_t from = 0, const char *separator = "") {
  return support::HexBytes(std::span(bytes).subspan(std::min(from, bytes.size())), separator);
}

// EFI_HOB_GUID_TYPE: the generic header, the name, then the data.
constexpr uint16_t GuidExtensionHobType = 4;
// 8 bytes of generic header (type at 0, length at 2) and a 16-byte GUID at 8 put the data at 8 +
// 16 = 24.
constexpr size_t GuidHobDataOffset = 24;

// Reads 0 where the bytes are too short to hold the field, so a truncated HOB is still listed, as
// type 0 or length 0, and does not stop the report.
uint16_t Le16(const std::vector<uint8_t> &bytes, size_t at) { return support::ReadLe16(bytes, at).value_or(0); }

std::string StatusText(const std::optional<uint32_t> &status) {
  return status ? support::EfiStatusText(*status) : "did not return";
}

// Null means the code did not return. A success status is still an object, so a reader can tell
// the two apart.
nlohmann::json StatusJson(const std::optional<uint32_t> &status) {
  if (!status) return nullptr;
  return {{"status", Hex32(*status)}, {"name", support::EfiStatusName(*status)}};
}

// Two levels of null: the whole location when the address has none, and only the symbol when the
// offset is known but no name is.
nlohmann::json LocationJson(const std::optional<diagnostics::Location> &location) {
  if (!location) return nullptr;
  return {{"offset", Hex32(location->offset)},
          {"symbol", location->symbol.empty() ? nlohmann::json(nullptr) : nlohmann::json(location->symbol)}};
}

// "DebugPrint+0x40 (image offset 0x551)", or the bare address outside the image.
std::string Where(uint32_t address, const std::optional<diagnostics::Location> &location) {
  return location ? location->Describe() : Hex32(address);
}

// The switch has no default, so a compiler can warn when a new role is left out; the return after
// it serves a value outside the enumerators.
std::string_view RoleText(diagnostics::TraceEvent::Role role) {
  switch (role) {
    case diagnostics::TraceEvent::Role::EntryPoint: return "entry point";
    case diagnostics::TraceEvent::Role::Notification: return "notification";
    case diagnostics::TraceEvent::Role::Listener: return "status-code listener";
    case diagnostics::TraceEvent::Role::Call: return "call";
  }
  return "call";
}

// Builds the label for both the enter and the leave line, so the two can be matched by eye: a
// notification numbered 2 reads "notification 2" in both.
std::string CodeName(const diagnostics::TraceEvent &event) {
  std::string name(RoleText(event.role));
  if (event.role == diagnostics::TraceEvent::Role::Notification) name += " " + std::to_string(event.notification);
  return name;
}

// Falls back to the bare address both when there is no location and when the location carries no
// symbol.
std::string FunctionName(const diagnostics::TraceEvent &event) {
  if (event.functionLocation && !event.functionLocation->symbol.empty()) return event.functionLocation->symbol;
  return Hex32(event.function);
}

// How guest code ended: "returned" with its status, its number, or nothing
// for a VOID routine (whatever EAX held); or that it did not return.
std::string LeaveText(const diagnostics::TraceEvent &event) {
  // Checked before the switch, because the Number case dereferences the status.
  if (!event.status) return "did not return";
  switch (event.returns) {
    case diagnostics::TraceEvent::Returns::Status: return "returned " + StatusText(event.status);
    case diagnostics::TraceEvent::Returns::Number: return "returned " + std::to_string(*event.status);
    case diagnostics::TraceEvent::Returns::Nothing: return "returned";
  }
  return "returned";
}

// Joins values as "name=text", or the text alone for a value without a name. An entry without text
// is skipped before the separator is added, so it leaves no stray comma; ValuesJson keeps such
// entries.
std::string Values(const std::vector<diagnostics::TraceValue> &values) {
  std::string text;
  for (const auto &value : values) {
    if (value.text.empty()) continue;  // the high word of a UINT64, shown with its low word
    if (!text.empty()) text += ", ";
    text += (value.name.empty() ? "" : value.name + "=") + value.text;
  }
  return text;
}

// The names of the images of a run of several, by index; null for a run
// of one, whose reports name none.
const std::vector<std::string> *ImageNames(const Report &report) {
  // The pointer refers into the report, so it must not outlive it. Callers also use null as the
  // test for whether images are to be named at all.
  return report.dispatch && report.dispatch->names.size() > 1 ? &report.dispatch->names : nullptr;
}

// An image's name as a line of the text shows it: a path is bytes, and a
// line break in it would start a line of its own.
std::string ShownName(const std::string &name) { return support::Printable(name, support::LineBreaks::Escape); }

// The name of the image, when the run has several and it is known.
const std::string *ImageName(const Report &report, const std::optional<size_t> &image) {
  // The name comes back as raw bytes: text output passes it through ShownName, JSON stores it as
  // it is. An index beyond the names counts as unknown.
  const std::vector<std::string> *names = ImageNames(report);
  return names != nullptr && image && *image < names->size() ? &(*names)[*image] : nullptr;
}

// The name of the image that made item index of a list, by images.
const std::string *MadeByName(const Report &report, const std::vector<std::optional<size_t>> &images, size_t index) {
  // The list of images may be shorter than the list of items: Run leaves hobImages empty when its
  // count does not match the HOBs, and the items then go without a name.
  return index < images.size() ? ImageName(report, images[index]) : nullptr;
}

// "NAME: " before what the image NAME made, in a run of several images.
std::string MadeBy(const Report &report, const std::vector<std::optional<size_t>> &images, size_t index) {
  const std::string *name = MadeByName(report, images, index);
  return name != nullptr ? ShownName(*name) + ": " : "";
}

// The "image" member of an item's JSON, in a run of several images: its
// name, or null where it is not known.
void AddImage(const Report &report, nlohmann::json &item, const std::string *name) {
  // In a run of one image the key is absent; in a run of several it is there even when the image
  // is unknown, so null never has to be read as "only one image".
  if (ImageNames(report) != nullptr) item["image"] = name != nullptr ? nlohmann::json(*name) : nlohmann::json(nullptr);
}

std::string PeimName(const diagnostics::TraceEvent &event) { return ShownName(event.peim); }

// One line per event, indented by depth; a service that ran callbacks gets
// a line for its call and one for its return around theirs. In a run of
// several images, a line "image NAME" each time the image running changes.
std::string TraceText(const std::vector<diagnostics::TraceEvent> &events, size_t dropped,
                      const std::vector<std::string> *images) {
  using Kind = diagnostics::TraceEvent::Kind;
  std::string out = "trace:\n";
  // The image named by the last "image" line; empty until the first one is printed.
  std::optional<size_t> shown;
  const auto running = [&](const std::optional<size_t> &image) {
    // An event whose image is unknown or out of range prints no heading and leaves shown alone, so
    // it appears under the heading before it.
    if (images == nullptr || !image || image == shown || *image >= images->size()) return;
    out += "image " + ShownName((*images)[*image]) + "\n";
    shown = image;
  };
  // The return line of a service that had events inside it, held back until the last of those
  // events is printed.
  struct Pending {
    size_t after;  // the event index after which to print
    std::optional<size_t> image;
    std::string line;
  };
  // Used as a stack: a service nested in another is pushed later and ends no later, so the back is
  // the one to print first.
  std::vector<Pending> returns;
  const auto flush = [&](size_t index) {
    // Two services may end after the same event; popping from the back then prints the inner
    // return before the outer one.
    while (!returns.empty() && returns.back().after <= index) {
      // The events inside may have run in another image, so the heading of the service's own
      // caller is set again before its return line.
      running(returns.back().image);
      out += returns.back().line;
      returns.pop_back();
    }
  };
  for (size_t index = 0; index < events.size(); ++index) {
    const diagnostics::TraceEvent &event = events[index];
    // Two spaces a level, with depth 0 already indented by two to stand under "trace:".
    const std::string indent(2 * (event.depth + 1), ' ');
    running(event.image);
    switch (event.kind) {
      case Kind::Enter:
        out += indent + CodeName(event) + ": " + FunctionName(event) + "(" + Values(event.arguments) + ")\n";
        break;
      case Kind::Leave:
        out += indent + CodeName(event) + " " + LeaveText(event) + "\n";
        break;
      case Kind::Service: {
        const std::string call = std::string(diagnostics::ServicePiName(event.service)) + "(" + Values(event.arguments) + ")";
        // A service whose callback faulted never returned: no status, no results.
        const std::string result =
            event.status ? StatusText(event.status) + (event.results.empty() ? "" : ", " + Values(event.results)) : "";
        const std::string from = "  from " + Where(event.callSite, event.callSiteLocation) + "\n";
        // One that never returned has no count of what ran inside it: the
        // deeper events that follow it.
        size_t inner = event.inner;
        // Counts the run of deeper events directly after this one. For a service at index 5 with
        // depth 1, followed by depths 2, 3 and 1, inner becomes 2 and the event at index 8 is left
        // out.
        if (!event.status) {
          while (index + inner + 1 < events.size() && events[index + inner + 1].depth > event.depth) ++inner;
        }
        // With nothing inside, call and result share one line; otherwise the call is printed now
        // and the result waits in returns.
        if (inner == 0) {
          out += indent + call + (event.status ? " = " + result : " did not return") + from;
        } else {
          out += indent + call + from;
          // With index 5 and inner 2 the line is due after event 7. The indent is the call's own,
          // so the two lines stand at the same column around the deeper ones.
          returns.push_back({index + inner, event.image,
                             indent + std::string(diagnostics::ServicePiName(event.service)) +
                                 (event.status ? " returned " + result : " did not return") + "\n"});
        }
        break;
      }
      case Kind::Pass:
        out += indent + "pass " + std::to_string(event.pass) + " begins\n";
        break;
      case Kind::Dispatch:
        out += indent + "pass " + std::to_string(event.pass) + ": dispatching " + PeimName(event) +
               (event.file ? " (" + support::FormatGuid(*event.file) + ")" : "") + ", FileHandle=" + Hex32(event.fileHandle) +
               "\n";
        break;
      case Kind::Waiting:
        out += indent + "pass " + std::to_string(event.pass) + ": waiting " + PeimName(event) + ": " + event.falseTerm + "\n";
        break;
      case Kind::Note: out += indent + "undescribed device access, " + event.note + "\n"; break;
    }
    // Runs after the event's own line, so a return due at this index follows it. A service just
    // pushed stays, since its index lies at least one ahead.
    flush(index);
  }
  // Prints the returns still pending, for instance those whose last inner event lies beyond the
  // end of the list. SIZE_MAX is at or above any index they can hold.
  flush(SIZE_MAX);
  if (dropped != 0) out += "  (" + std::to_string(dropped) + " more events not kept)\n";
  return out;
}

// Keeps every word, including those with empty text that the text trace leaves out, so the full
// argument list can be rebuilt from the values.
nlohmann::json ValuesJson(const std::vector<diagnostics::TraceValue> &values) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto &value : values) {
    array.push_back({{"name", value.name}, {"value", Hex32(value.word)}, {"text", value.text}});
  }
  return array;
}

// A flat array in event order: depth alone tells the nesting. A service is a single item that
// already holds its status and results, and the items of its callbacks follow it; there is no
// separate return item as in TraceText.
nlohmann::json TraceJson(const Report &report, const std::vector<diagnostics::TraceEvent> &events) {
  using Kind = diagnostics::TraceEvent::Kind;
  nlohmann::json calls = nlohmann::json::array();
  for (const diagnostics::TraceEvent &event : events) {
    nlohmann::json item;
    item["depth"] = event.depth;
    AddImage(report, item, ImageName(report, event.image));
    switch (event.kind) {
      case Kind::Enter:
      case Kind::Leave:
        item["event"] = event.kind == Kind::Enter ? "enter" : "return";
        item["role"] = RoleText(event.role);
        if (event.role == diagnostics::TraceEvent::Role::Notification) item["notification"] = event.notification;
        item["function"] = {{"address", Hex32(event.function)}, {"location", LocationJson(event.functionLocation)}};
        if (event.kind == Kind::Enter) {
          item["arguments"] = ValuesJson(event.arguments);
        } else {
          // Tells "did not return" from "returned nothing": a VOID routine gets neither status nor
          // value, so this flag is the only sign that it came back.
          item["returned"] = event.status.has_value();
          if (event.returns == diagnostics::TraceEvent::Returns::Status) item["status"] = StatusJson(event.status);
          // The number is left out when there is no status to take it from, while a Status routine
          // in the same case gets an explicit null.
          if (event.returns == diagnostics::TraceEvent::Returns::Number && event.status) item["value"] = *event.status;
        }
        break;
      case Kind::Service:
        item["event"] = "service";
        item["service"] = diagnostics::ServicePiName(event.service);
        item["arguments"] = ValuesJson(event.arguments);
        item["status"] = StatusJson(event.status);
        item["results"] = ValuesJson(event.results);
        item["call_site"] = {{"address", Hex32(event.callSite)}, {"location", LocationJson(event.callSiteLocation)}};
        break;
      case Kind::Pass:
        item["event"] = "pass";
        item["pass"] = event.pass;
        break;
      case Kind::Dispatch:
        item["event"] = "dispatch";
        item["pass"] = event.pass;
        item["name"] = event.peim;
        // Null for an image that lies in no firmware file.
        item["guid"] = event.file ? nlohmann::json(support::FormatGuid(*event.file)) : nlohmann::json(nullptr);
        item["file_handle"] = Hex32(event.fileHandle);
        break;
      case Kind::Waiting:
        item["event"] = "waiting";
        item["pass"] = event.pass;
        item["name"] = event.peim;
        item["false_term"] = event.falseTerm;
        break;
      case Kind::Note:
        item["event"] = "undescribed";
        item["access"] = event.note;
        break;
    }
    calls.push_back(std::move(item));
  }
  return calls;
}

// Drops the four digits after "0x", so it relies on Hex32 writing eight: 0x00000010 becomes
// 0x0010. The upper half of the value is lost, which suits 16-bit segment registers only.
std::string Hex16(uint32_t value) { return Hex32(value).replace(2, 4, ""); }

std::string FaultText(const diagnostics::FaultDetails &details, const std::string *image) {
  const emu::Fault &fault = details.fault;
  std::string out = "fault: " + fault.Describe() + "\n";
  if (image != nullptr) out += "  image: " + ShownName(*image) + "\n";
  // For a fault inside a service the address is the guest's call site, not a faulting instruction,
  // hence the other label.
  if (fault.eip) {
    out += std::string(fault.service ? "  called from " : "  eip ") + Hex32(*fault.eip) + ": " +
           Where(*fault.eip, details.eip) + "\n";
  }
  if (details.address) out += "  address " + Hex32(fault.address) + ": " + details.address->Describe() + "\n";
  if (details.instruction) {
    out += "  instruction: " + details.instruction->text + "  (" + support::HexBytes(details.instruction->bytes, " ") +
           ")\n";
  }
  if (const auto &registers = fault.registers) {
    std::string line = "  registers:";
    for (size_t index = 0; index < emu::Registers.size(); ++index) {
      const emu::RegisterInfo &info = emu::Registers[index];
      // Each table entry holds a pointer to a member of the CPU state, so the order of
      // emu::Registers sets the order of the output.
      const uint32_t value = (*registers).*info.value;
      // The comma makes both assignments part of the if: the first eight registers are written out
      // and a new line starts, indented by the 12 characters of "  registers:". This index and the
      // 10 below depend on the table's order.
      if (index == 8) out += line + "\n", line = "            ";  // eip, eflags, the segments
      line += " " + std::string(info.name) + " " + (index >= 10 ? Hex16(value) : Hex32(value));
      if (info.value == &emu::CpuState::eflags) line += " [" + emu::EflagsText(value) + "]";
    }
    out += line + "\n";
  }
  const auto words = [&](const char *title, const std::vector<diagnostics::StackWord> &stack) {
    // The title is tied to there being words, so an empty list leaves no heading behind.
    if (!stack.empty()) out += title;
    for (const diagnostics::StackWord &word : stack) {
      out += "    " + Hex32(word.address) + ": " + Hex32(word.value);
      if (word.target) out += "  " + word.target->Describe();
      if (word.returnAddress) out += ", possible return address";
      out += "\n";
    }
  };
  words("  stack:\n", details.stack);
  words("  further up, possible return addresses:\n", details.callers);
  return out;
}

// Keeps the same keys for each fault, with null where a part is not known; only eflags_set depends
// on the registers being there.
nlohmann::json FaultJson(const diagnostics::FaultDetails &details) {
  const emu::Fault &fault = details.fault;
  nlohmann::json json = {{"kind", fault.text()},
                         {"address", Hex32(fault.address)},
                         {"eip", fault.eip ? nlohmann::json(Hex32(*fault.eip)) : nlohmann::json(nullptr)},
                         {"description", fault.Describe()},
                         {"eip_location", LocationJson(details.eip)},
                         {"address_location", LocationJson(details.address)}};
  json["instruction"] = nullptr;
  if (details.instruction) {
    json["instruction"] = {{"address", Hex32(details.instruction->address)},
                           {"bytes", support::HexBytes(details.instruction->bytes)},
                           {"text", details.instruction->text}};
  }
  json["registers"] = nullptr;
  if (const auto &registers = fault.registers) {
    json["registers"] = nlohmann::json::object();
    // Segment registers are written with the full 32-bit form here, unlike in the text, so a
    // reader can parse each register the same way.
    for (const emu::RegisterInfo &info : emu::Registers) json["registers"][info.name] = Hex32((*registers).*info.value);
    nlohmann::json flags = nlohmann::json::array();
    for (const emu::FlagInfo &flag : emu::EflagsBits) {
      // Lists the names of the set bits only; a bit that the table does not name shows up just in
      // the eflags value.
      if (registers->eflags & flag.mask) flags.push_back(flag.name);
    }
    json["eflags_set"] = flags;
  }
  const auto words = [](const std::vector<diagnostics::StackWord> &stack) {
    nlohmann::json array = nlohmann::json::array();
    for (const diagnostics::StackWord &word : stack) {
      array.push_back({{"address", Hex32(word.address)},
                       {"value", Hex32(word.value)},
                       {"location", LocationJson(word.target)},
                       {"return_address", word.returnAddress}});
    }
    return array;
  };
  json["stack"] = words(details.stack);
  json["callers"] = words(details.callers);
  return json;
}

// "lines run 32 of 112, functions 3 of 10".
std::string LinesRun(const CoverageFigures &figures) {
  // Only meaningful when line information exists: without it the counts would read "0 of 0", so
  // callers check for a tracefile or a debug file first.
  return "lines run " + std::to_string(figures.linesRun) + " of " + std::to_string(figures.linesWithCode) +
         ", functions " + std::to_string(figures.functionsRun) + " of " + std::to_string(figures.functions);
}

nlohmann::json FiguresJson(const CoverageFigures &figures) {
  return {{"blocks", figures.blocks},
          {"lines_run", figures.linesRun},
          {"lines_with_code", figures.linesWithCode},
          {"functions_run", figures.functionsRun},
          {"functions", figures.functions}};
}

}  // namespace

// Paths and symbol names (from the command line, the image file and its
// debug file) are arbitrary bytes too: the whole text is shown printable.
// Each pass as lines: the PEIMs it dispatched with their statuses, those it
// left waiting with the term that is false; then those that never ran.
std::string DispatchText(const VolumeDispatch &dispatch) {
  std::string out;
  // The record refers to PEIMs by index, so names must be in the dispatcher's order, as Run fills
  // it. An index outside it throws std::out_of_range.
  const auto name = [&](size_t peim) { return ShownName(dispatch.names.at(peim)); };
  for (size_t index = 0; index < dispatch.record.passes.size(); ++index) {
    const DispatchPass &pass = dispatch.record.passes[index];
    // Passes are stored from 0 and shown from 1.
    const std::string prefix = "pass " + std::to_string(index + 1) + ": ";
    for (const DispatchedPeim &ran : pass.dispatched) out += prefix + "dispatched " + name(ran.peim) + ": " + StatusText(ran.status) + "\n";
    for (const WaitingPeim &waiting : pass.waiting) out += prefix + "waiting " + name(waiting.peim) + ": " + waiting.falseTerm + "\n";
  }
  for (const WaitingPeim &never : dispatch.record.neverRan) out += "never ran: " + name(never.peim) + ": " + never.falseTerm + "\n";
  return out;
}

// Has the same content as DispatchText, but a pass is told by its place in the array, and names
// are not escaped.
nlohmann::json DispatchJson(const VolumeDispatch &dispatch) {
  const auto waiting = [&](const WaitingPeim &peim) {
    // Nested braces whose inner lists are pairs starting with a string become a JSON object, not
    // an array.
    return nlohmann::json{{"name", dispatch.names.at(peim.peim)}, {"false_term", peim.falseTerm}};
  };
  nlohmann::json json{{"passes", nlohmann::json::array()}, {"never_ran", nlohmann::json::array()}};
  for (const DispatchPass &pass : dispatch.record.passes) {
    // Both arrays are made up front, so a pass that dispatched or left nothing still shows an
    // empty list.
    nlohmann::json item{{"dispatched", nlohmann::json::array()}, {"waiting", nlohmann::json::array()}};
    for (const DispatchedPeim &ran : pass.dispatched) {
      item["dispatched"].push_back({{"name", dispatch.names.at(ran.peim)}, {"status", StatusJson(ran.status)}});
    }
    for (const WaitingPeim &peim : pass.waiting) item["waiting"].push_back(waiting(peim));
    json["passes"].push_back(item);
  }
  for (const WaitingPeim &peim : dispatch.record.neverRan) json["never_ran"].push_back(waiting(peim));
  return json;
}

// Sections come in a fixed order. Entry, HOBs, status codes, fault and the closing counters are
// printed in each report, with "none" or 0 where there is nothing; the others appear only when the
// report holds them.
std::string RenderText(const Report &report) {
  std::string out;
  // The note on where symbols came from is of use only where addresses are named, which is in a
  // trace or a fault.
  if (report.trace || report.fault) out += ShownName(report.symbols) + "\n";
  if (report.trace) out += TraceText(*report.trace, report.traceDropped, ImageNames(report));
  if (report.dispatch) out += DispatchText(*report.dispatch);
  out += "entry: " + StatusText(report.entry) + "\n";
  for (size_t index = 0; index < report.notifications.size(); ++index) {
    out += "notification " + std::to_string(index + 1) + ": " + StatusText(report.notifications[index]) + "\n";
  }
  out += "hobs after the PHIT: " + std::to_string(report.hobs.size()) + "\n";
  for (size_t index = 0; index < report.hobs.size(); ++index) {
    const std::vector<uint8_t> &hob = report.hobs[index];
    out += "  " + MadeBy(report, report.hobImages, index) + "type " + std::to_string(Le16(hob, 0)) + ", length " +
           std::to_string(Le16(hob, 2));
    // The size check is what allows the dereference below: a GUID at 8 needs 8 + 16 = 24 bytes.
    // For example, 04 00 20 00 at the start reads as type 4, length 32, leaving 8 bytes of data. A
    // type 4 HOB that is too short is shown as plain bytes.
    if (Le16(hob, 0) == GuidExtensionHobType && hob.size() >= GuidHobDataOffset) {
      out += ", name " + support::FormatGuid(*support::GuidAt(hob, 8)) + ", data " + Hex(hob, GuidHobDataOffset, " ");
    } else {
      out += ", bytes " + Hex(hob, 0, " ");
    }
    out += "\n";
  }
  out += "status codes: " + std::to_string(report.statusCodes.size()) + "\n";
  for (size_t index = 0; index < report.statusCodes.size(); ++index) {
    // A copy, because trailing line breaks are cut off it: a message usually ends in its own,
    // which would leave blank lines in the list.
    std::string text = report.statusCodes[index].text;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    out += "  " + MadeBy(report, report.statusCodeImages, index) + text + "\n";
  }
  if (report.notSent) out += "nothing sent: " + report.notSent->text + "\n";
  out += report.fault ? FaultText(*report.fault, ImageName(report, report.faultImage)) : "fault: none\n";
  if (const auto &coverage = report.coverage) {
    out += "coverage: " + std::to_string(coverage->total.blocks) + " blocks in " + ShownName(coverage->drcov);
    // An empty lcov path means no image had source lines. The reason is worded for one image when
    // the per-image list is empty, which WriteCoverage fills only for several.
    if (coverage->lcov.empty()) {
      out += coverage->images.empty()
                 ? " (no line information: " +
                       (coverage->unusable.empty() ? "the image has no debug file beside it" : ShownName(coverage->unusable)) +
                       ")\n"
                 : " (no line information: no image has a debug file beside it that describes it)\n";
    } else {
      out += "; " + LinesRun(coverage->total) + ", in " + ShownName(coverage->lcov) + "\n";
    }
    for (const CoverageSummary::Image &image : coverage->images) {
      out += "  " + ShownName(image.name) + ": " + std::to_string(image.figures.blocks) + " blocks";
      // A debug file name is set only together with line figures, so it decides whether they are
      // shown; otherwise the reason the debug file was unusable is given, if there is one.
      out += !image.debugFile.empty() ? "; " + LinesRun(image.figures) + "\n"
             : image.unusable.empty() ? std::string(" (no line information: no debug file beside it)\n")
                                      : " (no line information: " + ShownName(image.unusable) + ")\n";
    }
  }
  out += "stack peak: " + std::to_string(report.stackPeakBytes) + " bytes, instructions: " +
         std::to_string(report.instructions) + "\n";
  // Covers what was not escaped earlier, such as status code texts and symbol names. Line breaks
  // within names have to be escaped before this point, since here they look the same as the
  // report's own.
  return support::Printable(out);
}

// The order of the assignments does not show in the output, as nlohmann::json sorts object keys.
// The keys dispatch, coverage, calls and calls_dropped exist only when the report has those parts;
// not_sent and fault are null instead.
std::string RenderJson(const Report &report) {
  nlohmann::json json;
  json["entry"] = StatusJson(report.entry);
  if (report.dispatch) json["dispatch"] = DispatchJson(*report.dispatch);
  json["notifications"] = nlohmann::json::array();
  for (const auto &status : report.notifications) json["notifications"].push_back(StatusJson(status));
  json["hobs"] = nlohmann::json::array();
  for (size_t index = 0; index < report.hobs.size(); ++index) {
    const std::vector<uint8_t> &hob = report.hobs[index];
    // The same test as in RenderText, kept in step so that both forms agree on which HOBs have a
    // name and data.
    const bool guidHob = Le16(hob, 0) == GuidExtensionHobType && hob.size() >= GuidHobDataOffset;
    const auto name = guidHob ? support::GuidAt(hob, 8) : std::nullopt;
    // The debug level the HOB hands on: the mask in its data's first 4 bytes.
    const auto mask = name && *name == support::DebugLevelVariableGuid ? support::ReadLe32(hob, GuidHobDataOffset)
                                                                      : std::nullopt;
    // The bytes member holds the whole HOB, header included, even when name and data are split out
    // of it.
    nlohmann::json item{{"type", Le16(hob, 0)},
                        {"length", Le16(hob, 2)},
                        {"name", name ? nlohmann::json(support::FormatGuid(*name)) : nlohmann::json(nullptr)},
                        {"data", guidHob ? nlohmann::json(Hex(hob, GuidHobDataOffset)) : nlohmann::json(nullptr)},
                        {"debug_level_mask", mask ? nlohmann::json(Hex32(*mask)) : nlohmann::json(nullptr)},
                        {"bytes", Hex(hob)}};
    AddImage(report, item, MadeByName(report, report.hobImages, index));
    json["hobs"].push_back(std::move(item));
  }
  json["status_codes"] = nlohmann::json::array();
  for (size_t index = 0; index < report.statusCodes.size(); ++index) {
    const DecodedStatusCode &code = report.statusCodes[index];
    // The decoder's JSON form of a record, the one decode --json prints too.
    nlohmann::json item = nlohmann::json::parse(decoder::RecordJson(code.record, code.text, {code.mask, {}}));
    AddImage(report, item, MadeByName(report, report.statusCodeImages, index));
    json["status_codes"].push_back(std::move(item));
  }
  json["not_sent"] = nullptr;
  if (const auto &why = report.notSent) {
    json["not_sent"] = {{"reason", NotSentName(why->reason)},
                        {"level", Hex32(why->level)},
                        {"mask", Hex32(why->mask)},
                        {"format_length", why->formatLength},
                        {"text", why->text}};
  }
  json["fault"] = report.fault ? FaultJson(*report.fault) : nlohmann::json(nullptr);
  // The guard matters: indexing a null JSON value turns it into an object, so in a run of several
  // images a missing fault would become {"image": null}.
  if (report.fault) AddImage(report, json["fault"], ImageName(report, report.faultImage));
  if (const auto &coverage = report.coverage) {
    json["coverage"] = FiguresJson(coverage->total);
    json["coverage"]["drcov"] = coverage->drcov;
    json["coverage"]["lcov"] = coverage->lcov.empty() ? nlohmann::json(nullptr) : nlohmann::json(coverage->lcov);
    // The array is present only for a run of several images; the totals above stand for a run of
    // one.
    if (!coverage->images.empty()) {
      nlohmann::json &images = json["coverage"]["images"] = nlohmann::json::array();
      for (const CoverageSummary::Image &image : coverage->images) {
        nlohmann::json item = FiguresJson(image.figures);
        item["image"] = image.name;
        item["debug_file"] = image.debugFile.empty() ? nlohmann::json(nullptr) : nlohmann::json(image.debugFile);
        images.push_back(std::move(item));
      }
    }
  }
  if (report.trace) {
    json["calls"] = TraceJson(report, *report.trace);
    json["calls_dropped"] = report.traceDropped;
  }
  json["stack_peak_bytes"] = report.stackPeakBytes;
  json["instructions"] = report.instructions;
  // Names and texts may hold bytes that are not valid UTF-8, on which dump throws by default; the
  // replace handler writes U+FFFD in their place. The false keeps valid non-ASCII characters as
  // they are.
  return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Uses the same handler as RenderJson, since a message can quote a path with arbitrary bytes and
// reporting an error must not throw another.
std::string RenderJsonError(const std::string &message) {
  return nlohmann::json{{"error", message}}.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace peisim
