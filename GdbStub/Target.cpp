#include "GdbStub/Target.h"

#include <algorithm>
#include <array>

#include "GdbStub/Packets.h"
#include "Support/HexText.h"
#include "Support/LittleEndian.h"
#include "Support/Text.h"

namespace gdb {
namespace {

// Error replies: the packet is malformed; the register cannot be set here;
// the memory cannot be read or written; no room for another breakpoint.
constexpr std::string_view Malformed = "E01";
constexpr std::string_view RegisterRefused = "E02";
constexpr std::string_view MemoryRefused = "E03";
constexpr std::string_view NoRoom = "E04";

constexpr size_t EipIndex = 8;
static_assert(emu::Registers[EipIndex].name == "eip");

// The most bytes one 'm' answers: their hex fills a packet.
constexpr size_t MaxReadBytes = MaxPacketBytes / 2 - 16;

// Without registers of its own the description only names the
// architecture: GDB then lays out i386's, the first 16 of which (eax to gs)
// are this target's 'g' packet. The OS ABI is none, as firmware runs on
// none: GDB would otherwise take its host's (GNU/Linux), whose shared
// libraries come from a dynamic linker, and read no library list.
constexpr std::string_view TargetXml =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
    "<target version=\"1.0\"><architecture>i386</architecture><osabi>none</osabi></target>\n";

// Text in an XML attribute's double quotes: markup escaped, and tab, line
// feed and carriage return as character references, which a parser keeps
// (as they are it reads them as spaces). Empty for text XML cannot carry:
// bytes that are not UTF-8, other control characters, U+FFFE and U+FFFF;
// a document holding one is not read at all.
std::optional<std::string> XmlAttribute(std::string_view text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const auto character = support::NextUtf8(text, at);
    if (!character) return std::nullopt;
    const char32_t point = character->point;
    if ((point < 0x20 && point != '\t' && point != '\n' && point != '\r') || point == 0xFFFE || point == 0xFFFF) {
      return std::nullopt;
    }
    switch (point) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += text.substr(at, character->length);
    }
    at += character->length;
  }
  return out;
}

// text up to the first separator, and what follows it; empty when there is none.
std::optional<std::pair<std::string_view, std::string_view>> Split(std::string_view text, char separator) {
  const size_t at = text.find(separator);
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{text.substr(0, at), text.substr(at + 1)};
}

// "ADDRESS,LENGTH" in hex.
std::optional<std::pair<uint32_t, uint32_t>> ParseRange(std::string_view text) {
  const auto parts = Split(text, ',');
  if (!parts) return std::nullopt;
  const auto address = support::ParseHex32(parts->first);
  const auto length = support::ParseHex32(parts->second);
  if (!address || !length) return std::nullopt;
  return std::pair{*address, *length};
}

std::string Word(uint32_t value) {
  std::array<uint8_t, 4> bytes;
  support::PutLe32(bytes.data(), value);
  return support::HexBytes(bytes);
}

// Two hex digits, as stop replies give signals and exit codes.
std::string Hex8(uint8_t value) { return support::HexBytes(std::span(&value, 1)); }


}  // namespace

bool Listable(std::string_view path) { return XmlAttribute(path).has_value(); }

// GDB's library list, in the form that places a fully linked image: a
// segment address, the start of the image's lowest section, from which GDB
// moves the whole file.
Target::Target(uint32_t relocation, const std::vector<Library> &libraries) : relocation_(relocation) {
  std::string listed;
  for (const Library &library : libraries) {
    const auto name = XmlAttribute(library.path);
    if (!name) continue;  // not Listable: left out, so that GDB reads the others
    listed += "<library name=\"" + *name + "\"><segment address=\"0x" + support::HexNumber(library.segment) +
              "\"/></library>\n";
  }
  if (!listed.empty()) libraryList_ = "<library-list>\n" + listed + "</library-list>\n";
}

const Target::Breakpoint *Target::BreakpointAt(uint32_t eip) const {
  const auto found = std::lower_bound(breakpoints_.begin(), breakpoints_.end(), Breakpoint{eip, false});
  return found != breakpoints_.end() && found->address == eip ? &*found : nullptr;
}

void Target::StoppedAt(uint32_t eip) {
  stepping_ = false;
  const Breakpoint *breakpoint = BreakpointAt(eip);
  if (breakpoint == nullptr) {
    stop_ = StopReason{};
  } else {
    stop_.kind = breakpoint->hardware ? StopReason::Kind::HardwareBreakpoint : StopReason::Kind::Breakpoint;
    stop_.signal = Signal::Trap;
  }
}

void Target::StoppedBy(StopReason reason) {
  stepping_ = false;
  stop_ = reason;
}

std::string Target::StopReply() const {
  const std::string signal = Hex8(uint8_t(stop_.signal));
  switch (stop_.kind) {
    case StopReason::Kind::Signal: break;
    case StopReason::Kind::Breakpoint:
      if (reportsSoftwareBreakpoints_) return "T" + signal + "swbreak:;";
      break;
    case StopReason::Kind::HardwareBreakpoint:
      if (reportsHardwareBreakpoints_) return "T" + signal + "hwbreak:;";
      break;
    case StopReason::Kind::Exited: return "W" + Hex8(stop_.exitCode);
    case StopReason::Kind::Terminated: return "X" + signal;
  }
  return "T" + signal;
}

Target::Answer Target::Handle(std::string_view packet, emu::HeldMachine &machine) {
  if (packet.empty()) return {""};
  const std::string_view rest = packet.substr(1);
  switch (packet[0]) {
    case '?': return {StopReply()};
    case 'g': return {ReadRegisters(machine)};
    case 'G': return {WriteRegisters(rest, machine)};
    case 'p': return {ReadRegister(rest, machine)};
    case 'P': return {WriteRegister(rest, machine)};
    case 'm': return {ReadMemory(rest, machine)};
    case 'M': return {WriteMemory(rest, false, machine)};
    case 'X': return {WriteMemory(rest, true, machine)};
    case 'c':
    case 'C': return Resume(packet, false, machine);
    case 's':
    case 'S': return Resume(packet, true, machine);
    case 'Z': return {ChangeBreakpoint(rest, true)};
    case 'z': return {ChangeBreakpoint(rest, false)};
    case 'D': return {"OK", Next::Detach};
    case 'k': return {std::nullopt, Next::Kill};
    case 'H':
    case 'T': return {"OK"};  // one thread, always alive
    case 'v':
      if (packet.starts_with("vKill")) return {"OK", Next::Kill};
      return {""};
    case 'q':
    case 'Q': return {Query(packet)};
    default: return {""};  // not supported
  }
}

std::string Target::Supported(std::string_view features) {
  // "qSupported:swbreak+;hwbreak+;..." from the debugger.
  while (!features.empty()) {
    const auto parts = Split(features, ';');
    const std::string_view feature = parts ? parts->first : features;
    if (feature == "swbreak+") reportsSoftwareBreakpoints_ = true;
    if (feature == "hwbreak+") reportsHardwareBreakpoints_ = true;
    features = parts ? parts->second : std::string_view{};
  }
  std::string reply = "PacketSize=" + support::HexNumber(uint32_t(MaxPacketBytes));
  reply += ";QStartNoAckMode+;qXfer:features:read+";
  if (!libraryList_.empty()) reply += ";qXfer:libraries:read+";
  if (reportsSoftwareBreakpoints_) reply += ";swbreak+";
  if (reportsHardwareBreakpoints_) reply += ";hwbreak+";
  return reply;
}

std::string Target::Query(std::string_view query) {
  if (query.starts_with("qSupported")) {
    query.remove_prefix(std::string_view("qSupported").size());
    if (query.starts_with(':')) query.remove_prefix(1);
    return Supported(query);
  }
  if (query == "QStartNoAckMode") {
    acknowledges_ = false;
    return "OK";
  }
  if (query == "qAttached") return "1";  // quitting the debugger detaches: the run goes on to its end
  if (query == "qOffsets") {
    const std::string offset = support::HexNumber(relocation_);
    return "Text=" + offset + ";Data=" + offset + ";Bss=" + offset;
  }
  if (query.starts_with("qSymbol")) return "OK";  // no symbols wanted
  constexpr std::string_view Features = "qXfer:features:read:";
  if (query.starts_with(Features)) return Transfer(query.substr(Features.size()), "target.xml", TargetXml);
  constexpr std::string_view Libraries = "qXfer:libraries:read:";
  if (query.starts_with(Libraries) && !libraryList_.empty()) {
    return Transfer(query.substr(Libraries.size()), "", libraryList_);
  }
  return "";
}

std::string Target::Transfer(std::string_view request, std::string_view annex, std::string_view document) const {
  const auto parts = Split(request, ':');
  if (!parts) return std::string(Malformed);
  if (parts->first != annex) return "E00";  // no such annex
  const auto range = ParseRange(parts->second);
  if (!range) return std::string(Malformed);
  const auto [offset, length] = *range;
  if (offset >= document.size()) return "l";
  const std::string_view chunk = document.substr(offset, std::min<size_t>(length, MaxReadBytes));
  return (offset + chunk.size() < document.size() ? "m" : "l") + std::string(chunk);
}

std::string Target::ReadRegisters(const emu::HeldMachine &machine) const {
  const emu::CpuState state = machine.Registers();
  std::string hex;
  for (const emu::RegisterInfo &info : emu::Registers) hex += Word(state.*info.value);
  return hex;
}

std::string Target::WriteRegisters(std::string_view hex, emu::HeldMachine &machine) {
  // GDB sends every register it knows; this target's are the first 16.
  const auto bytes = support::ParseHexBytes(hex);
  if (!bytes || bytes->size() < 4 * emu::Registers.size()) return std::string(Malformed);
  // A packet refused in part changes nothing: every value is checked before
  // the first is written.
  for (size_t index = 0; index < emu::Registers.size(); ++index) {
    if (!machine.MaySetRegister(index, *support::ReadLe32(*bytes, 4 * index))) return std::string(RegisterRefused);
  }
  for (size_t index = 0; index < emu::Registers.size(); ++index) {
    if (!machine.SetRegister(index, *support::ReadLe32(*bytes, 4 * index))) return std::string(RegisterRefused);
  }
  return "OK";
}

std::string Target::ReadRegister(std::string_view number, const emu::HeldMachine &machine) const {
  const auto index = support::ParseHex32(number);
  if (!index) return std::string(Malformed);
  if (*index >= emu::Registers.size()) return "xxxxxxxx";  // one GDB knows of, this target has not
  return Word(machine.Registers().*emu::Registers[*index].value);
}

std::string Target::WriteRegister(std::string_view assignment, emu::HeldMachine &machine) {
  const auto parts = Split(assignment, '=');
  if (!parts) return std::string(Malformed);
  const auto index = support::ParseHex32(parts->first);
  const auto bytes = support::ParseHexBytes(parts->second);
  if (!index || !bytes || bytes->size() != 4) return std::string(Malformed);
  if (*index >= emu::Registers.size()) return std::string(RegisterRefused);
  return machine.SetRegister(*index, *support::ReadLe32(*bytes, 0)) ? "OK" : std::string(RegisterRefused);
}

std::string Target::ReadMemory(std::string_view range, const emu::HeldMachine &machine) const {
  const auto parsed = ParseRange(range);
  if (!parsed) return std::string(Malformed);
  const auto [address, length] = *parsed;
  if (length == 0) return "";
  // A read that runs past a region answers the part before; GDB asks for
  // the rest on its own and learns there is nothing.
  std::vector<uint8_t> bytes(std::min<size_t>(length, MaxReadBytes));
  bytes.resize(machine.ReadMemory(address, bytes));
  if (bytes.empty()) return std::string(MemoryRefused);
  return support::HexBytes(bytes);
}

std::string Target::WriteMemory(std::string_view request, bool binary, emu::HeldMachine &machine) {
  const auto parts = Split(request, ':');
  const auto range = parts ? ParseRange(parts->first) : std::nullopt;
  if (!range) return std::string(Malformed);
  std::optional<std::vector<uint8_t>> bytes;
  if (binary) {
    bytes = Unescape(parts->second);
  } else if (auto hex = support::ParseHexBytes(parts->second)) {
    bytes = std::move(*hex);
  }
  if (!bytes || bytes->size() != range->second) return std::string(Malformed);
  if (bytes->empty()) return "OK";  // GDB probes for 'X' with an empty write
  return machine.WriteMemory(range->first, *bytes) ? "OK" : std::string(MemoryRefused);
}

// "TYPE,ADDRESS,KIND": types 0 (software) and 1 (hardware) are the same
// here, a check before every instruction; watchpoints are not supported.
std::string Target::ChangeBreakpoint(std::string_view request, bool insert) {
  const auto parts = Split(request, ',');
  if (!parts) return std::string(Malformed);
  if (parts->first != "0" && parts->first != "1") return "";
  const auto at = Split(parts->second, ',');
  const auto address = at ? support::ParseHex32(at->first) : std::nullopt;
  if (!address) return std::string(Malformed);
  const Breakpoint breakpoint{*address, parts->first == "1"};
  const auto found = std::lower_bound(breakpoints_.begin(), breakpoints_.end(), breakpoint);
  const bool present = found != breakpoints_.end() && *found == breakpoint;
  // Both are idempotent, as GDB may send a packet twice.
  if (insert && !present) {
    if (breakpoints_.size() >= MaxBreakpoints) return std::string(NoRoom);
    breakpoints_.insert(found, breakpoint);
  } else if (!insert && present) {
    breakpoints_.erase(found);
  }
  return "OK";
}

// "c[ADDRESS]", "s[ADDRESS]", "CSIG[;ADDRESS]", "SSIG[;ADDRESS]": a signal
// to pass on means nothing to the guest and is dropped.
Target::Answer Target::Resume(std::string_view request, bool step, emu::HeldMachine &machine) {
  std::string_view address = request.substr(1);
  if (request[0] == 'C' || request[0] == 'S') {
    const auto parts = Split(address, ';');
    if (!support::ParseHex32(parts ? parts->first : address)) return {std::string(Malformed)};
    address = parts ? parts->second : std::string_view{};
  }
  if (!address.empty()) {
    const auto eip = support::ParseHex32(address);
    if (!eip) return {std::string(Malformed)};
    if (!machine.SetRegister(EipIndex, *eip)) return {std::string(RegisterRefused)};
  }
  stepping_ = step;
  return {std::nullopt, Next::Resume};
}

}  // namespace gdb
