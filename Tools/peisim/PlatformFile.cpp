/*
 * Turns the TOML text of a platform file into a Platform, or into one error line. ReadPlatform
 * loads the bytes and hands them to ParsePlatform, which parses them and gives the root table to
 * ReadRoot; that checks the keys and calls a reader function for each kind of table. A Reader goes
 * along with them, holding the source name for messages and the base directory for relative paths.
 * Order matters near the end: the [[resource]] tables are read before [memory], whose own
 * descriptor goes in front of theirs, and CheckResources runs once the HOB space is known.
 */
#include "Tools/peisim/PlatformFile.h"

#include <filesystem>
#include <optional>
#include <sstream>

#include <toml++/toml.h>

#include "Emulator/MemoryMap.h"
#include "Tools/peisim/Arguments.h"
#include "Support/EfiStatus.h"
#include "Support/File.h"
#include "Support/Guid.h"
#include "Support/Text.h"

namespace peisim {
namespace {

using support::Expected;
using support::Fail;

// One line for whatever is wrong at a node, with its place in the file.
class Reader {
 public:
  Reader(std::string source, std::string directory) : source_(std::move(source)), directory_(std::move(directory)) {}

  // The source name is escaped so that a line break in it cannot split the message. A result reads
  // like boot.toml:12:5: a [[volume]] needs its path.
  std::string At(const toml::source_region &where, std::string_view what) const {
    return support::Printable(source_, support::LineBreaks::Escape) + ":" + std::to_string(where.begin.line) + ":" +
           std::to_string(where.begin.column) + ": " + std::string(what);
  }

  // Every key of table is one of known: a misspelt key is an error, not a
  // setting silently left at its default.
  support::Done OnlyKeys(const toml::table &table, std::initializer_list<std::string_view> known,
                         std::string_view where) const {
    // The check ends at the first unknown key and lists the known ones beside it. A key that a
    // reader function looks up must also stand in the list it passes here, or a file that gives
    // the key is rejected.
    for (const auto &[key, node] : table) {
      bool found = false;
      for (std::string_view name : known) found |= key.str() == name;
      if (found) continue;
      std::string names;
      for (std::string_view name : known) names += (names.empty() ? "" : ", ") + std::string(name);
      return Fail(At(key.source(), "unknown key " + support::Quote(key.str()) + " in " + std::string(where) +
                                       " (known: " + names + ")"));
    }
    return support::Ok();
  }

  Expected<uint64_t> Number(const toml::node &node, std::string_view key, uint64_t low, uint64_t high) const {
    // The node's own type is tested as well because value<int64_t>() converts: a float such as 4.0
    // would pass as 4.
    const auto value = node.value<int64_t>();
    if (!node.is_integer() || !value) return Fail(At(node.source(), support::Quote(key) + " must be an integer"));
    // The sign is tested before the casts, since -1 as uint64_t is 2^64-1 and would compare as a
    // huge positive number. TOML integers are signed 64-bit, so a high above INT64_MAX is out of
    // reach.
    if (*value < 0 || uint64_t(*value) < low || uint64_t(*value) > high) {
      return Fail(At(node.source(), support::Quote(key) + " must lie in " + std::to_string(low) + ".." +
                                        std::to_string(high) + ", not " + std::to_string(*value)));
    }
    return uint64_t(*value);
  }

  // Sets field from the key's number when the table has the key.
  template <typename Field>
  support::Done Optional(const toml::table &table, std::string_view key, uint64_t low, uint64_t high,
                         Field &field) const {
    const toml::node *node = table.get(key);
    // A missing key is no error and leaves field as the caller set it, which is how the defaults
    // of the Platform and of the row types survive.
    if (node == nullptr) return support::Ok();
    SUPPORT_TRY_ASSIGN(const uint64_t value, Number(*node, key, low, high));
    // The cast narrows without a check of its own, so high must fit the field: 0xFFFF for one of
    // 16 bits, for example.
    field = Field(value);
    return support::Ok();
  }

  Expected<std::string> Text(const toml::node &node, std::string_view key) const {
    if (!node.is_string()) return Fail(At(node.source(), support::Quote(key) + " must be a string"));
    // The view points into the node, so the text is copied out; the type test above makes the
    // dereference valid.
    return std::string(*node.value<std::string_view>());
  }

  // A GUID as 8-4-4-4-12 hex digits or by its well-known name.
  Expected<support::Guid> GuidOf(const toml::node &node, std::string_view key) const {
    SUPPORT_TRY_ASSIGN(const std::string text, Text(node, key));
    const auto guid = support::ParseGuidOrName(text);
    if (!guid) {
      return Fail(At(node.source(), "bad guid " + support::Quote(text) + ": expected 8-4-4-4-12 hex digits or a known name"));
    }
    return *guid;
  }

  // Null when the node is not a table; wording the error is left to the caller.
  const toml::table *Table(const toml::node &node) const { return node.as_table(); }

  // A path as the file gives it, taken from the file's directory when relative.
  std::string Path(const std::string &path) const {
    // An empty path is kept empty, as joining it would name the directory itself. Otherwise the
    // join is tidied as text, without looking at the disk: ../images/a.efi in directory conf
    // becomes images/a.efi.
    if (path.empty() || std::filesystem::path(path).is_absolute()) return path;
    return (std::filesystem::path(directory_) / path).lexically_normal().string();
  }

 private:
  std::string source_;
  std::string directory_;
};

// UTF-8 to UTF-16; empty when the text is not UTF-8 (toml++ has checked
// that already).
std::u16string Utf16(std::string_view text) {
  std::u16string out;
  for (size_t index = 0; index < text.size();) {
    const auto lead = uint8_t(text[index]);
    const unsigned length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The mask keeps the payload bits of the lead byte. For the bytes E2 82 AC the length is 3 and
    // the mask 0x7F >> 3 = 0x0F, which leaves 2; the next two bytes add six bits each, giving 0x82
    // and then 0x20AC, the euro sign.
    uint32_t point = length == 1 ? lead : lead & (0x7F >> length);
    // The second condition keeps a sequence cut off at the end of the text from reading past it.
    for (unsigned more = 1; more < length && index + more < text.size(); ++more) {
      point = point << 6 | (uint8_t(text[index + more]) & 0x3F);
    }
    index += length;
    // A point past 0xFFFF takes a surrogate pair. 0x1F600 less 0x10000 is 0xF600; its upper bits,
    // 0x3D, give 0xD83D and its lower ten, 0x200, give 0xDE00.
    if (point >= 0x10000) {
      point -= 0x10000;
      out.push_back(char16_t(0xD800 + (point >> 10)));
      out.push_back(char16_t(0xDC00 + (point & 0x3FF)));
    } else {
      out.push_back(char16_t(point));
    }
  }
  return out;
}

// A variable's data file goes to files.
Expected<sim::Variable> ReadVariable(const Reader &reader, const toml::table &table, std::vector<InputFile> &files) {
  SUPPORT_TRY(reader.OnlyKeys(table, {"name", "guid", "attributes", "data", "file"}, "[[variable]]"));
  sim::Variable variable;
  const toml::node *name = table.get("name");
  const toml::node *guid = table.get("guid");
  // Both identify the variable, and ReadRoot compares the pair to find duplicates, so neither has
  // a default.
  if (name == nullptr || guid == nullptr) {
    return Fail(reader.At(table.source(), "a [[variable]] needs its name and guid"));
  }
  SUPPORT_TRY_ASSIGN(const std::string nameText, reader.Text(*name, "name"));
  variable.name = Utf16(nameText);
  SUPPORT_TRY_ASSIGN(variable.vendor, reader.GuidOf(*guid, "guid"));
  SUPPORT_TRY(reader.Optional(table, "attributes", 0, 0xFFFFFFFF, variable.attributes));
  const toml::node *data = table.get("data");
  const toml::node *file = table.get("file");
  // The two tests are equal when both keys are given or neither is. Past this point exactly one of
  // data and file is non-null, and the else branch below dereferences file on the strength of
  // that.
  if ((data == nullptr) == (file == nullptr)) {
    return Fail(reader.At(table.source(), "a [[variable]] takes its bytes from one of data (hex) and file"));
  }
  if (data != nullptr) {
    SUPPORT_TRY_ASSIGN(const std::string hex, reader.Text(*data, "data"));
    auto bytes = ParseHexBytes(hex);
    if (!bytes) return Fail(reader.At(data->source(), bytes.error()));
    variable.data = std::move(*bytes);
  } else {
    SUPPORT_TRY_ASSIGN(const std::string path, reader.Text(*file, "file"));
    // A relative path starts from the platform file's directory, not from where the tool was
    // started. A failed read is reported at the file key, so the user sees which entry asked for
    // it.
    auto bytes = support::ReadFile(reader.Path(path), MaxVariableFileBytes);
    if (!bytes) return Fail(reader.At(file->source(), bytes.error()));
    variable.data = std::move(*bytes);
    // Recorded only after the read succeeded, and under the resolved path that was opened rather
    // than the text in the file.
    files.push_back({reader.Path(path), "a variable's data file"});
  }
  return variable;
}

Expected<sim::Injection> ReadInjection(const Reader &reader, const toml::table &table) {
  SUPPORT_TRY(reader.OnlyKeys(table, {"service", "status", "call"}, "[[inject]]"));
  const toml::node *service = table.get("service");
  const toml::node *status = table.get("status");
  if (service == nullptr || status == nullptr) {
    return Fail(reader.At(table.source(), "an [[inject]] needs its service and status"));
  }
  sim::Injection injection;
  SUPPORT_TRY_ASSIGN(const std::string name, reader.Text(*service, "service"));
  bool known = false;
  for (const sim::ServiceInfo &info : sim::ServiceTable) {
    // Names must match exactly, case included. The scan goes on after a match, so each PI name
    // should have a single row; with two, the later would win.
    if (info.piName != name) continue;
    injection.service = info.service;
    known = true;
  }
  if (!known) return Fail(reader.At(service->source(), "unknown service " + support::Quote(name) + ": expected its PI name, such as LocatePpi or CpuIo.IoRead8"));
  // An integer is taken as the raw 32-bit status, which lets a file inject a code that has no
  // name; a string has to be a name ParseEfiStatus knows.
  if (status->is_integer()) {
    SUPPORT_TRY_ASSIGN(const uint64_t value, reader.Number(*status, "status", 0, 0xFFFFFFFF));
    injection.status = uint32_t(value);
  } else {
    SUPPORT_TRY_ASSIGN(const std::string text, reader.Text(*status, "status"));
    const auto value = support::ParseEfiStatus(text);
    if (!value) return Fail(reader.At(status->source(), "bad status " + support::Quote(text) + ": expected an integer or an EFI status name"));
    injection.status = *value;
  }
  // A call of 0 is refused; without the key, the default of sim::Injection stays.
  SUPPORT_TRY(reader.Optional(table, "call", 1, 0xFFFFFFFF, injection.call));
  return injection;
}

// The most values one device register's sequence holds.
constexpr size_t MaxDeviceValues = 256;

// The values a device register answers: one `value`, or `values` in turn;
// each fits widest.
support::Done ReadValues(const Reader &reader, const toml::table &table, std::string_view what, uint64_t widest,
                         std::vector<uint64_t> &values) {
  // The caller works out widest from the access width, so it has to read the width before it calls
  // this.
  const toml::node *one = table.get("value");
  const toml::node *many = table.get("values");
  // Refuses both keys together as well as neither, so one is non-null exactly when many is null.
  if ((one == nullptr) == (many == nullptr)) {
    return Fail(reader.At(table.source(), std::string(what) + " takes one of value and values"));
  }
  if (one != nullptr) {
    SUPPORT_TRY_ASSIGN(const uint64_t number, reader.Number(*one, "value", 0, widest));
    // A single value is stored as a sequence of one. With the empty array refused below, values
    // holds at least one entry on success, whichever key gave it.
    values.push_back(number);
    return support::Ok();
  }
  const toml::array *array = many->as_array();
  // The null test comes first because the other two read through array; a plain number under
  // values ends here too.
  if (array == nullptr || array->empty() || array->size() > MaxDeviceValues) {
    return Fail(reader.At(many->source(), "'values' must be an array of 1 to " + std::to_string(MaxDeviceValues) + " integers"));
  }
  for (const toml::node &value : *array) {
    // The element's own node goes to Number, so a bad entry is reported at its own place in the
    // array and not at the key.
    SUPPORT_TRY_ASSIGN(const uint64_t number, reader.Number(value, "values", 0, widest));
    values.push_back(number);
  }
  return support::Ok();
}

// The largest value TOML's integers hold, for the registers 8 bytes wide.
constexpr uint64_t Widest(unsigned width) { return width >= 8 ? uint64_t(INT64_MAX) : sim::AllOnes(width); }

// An access width: 1, 2, 4 or 8 bytes (or 0, any, where anyWidth).
support::Done ReadWidth(const Reader &reader, const toml::table &table, unsigned maximum, bool anyWidth,
                        uint8_t &width) {
  // The lower bound does the work of anyWidth: with 1 as the minimum, an explicit 0 is refused
  // here. A missing key leaves the width the caller's row type starts with.
  SUPPORT_TRY(reader.Optional(table, "width", anyWidth ? 0 : 1, maximum, width));
  // Within the maximum, this leaves 3, 5, 6 and 7 to refuse. The error reads the place of the
  // width key without a null test, so the default width of a row type must itself pass this test:
  // a failing width has then come from the key.
  if (width == 3 || (width > 4 && width != 8)) {
    const std::string sizes = maximum == 8 ? "1, 2, 4 or 8" : "1, 2 or 4";
    return Fail(reader.At(table.get("width")->source(), "'width' must be " + sizes + " bytes" + (anyWidth ? " (0: any)" : "")));
  }
  return support::Ok();
}

// A table needs every one of keys.
support::Done Needs(const Reader &reader, const toml::table &table, std::string_view what,
                    std::initializer_list<std::string_view> keys) {
  // Once this has passed, Optional on one of the same keys is sure to set its field or fail, so
  // the readers use it for required keys too.
  for (std::string_view key : keys) {
    if (table.get(key) == nullptr) return Fail(reader.At(table.source(), std::string(what) + " needs its " + std::string(key)));
  }
  return support::Ok();
}

Expected<sim::IoPort> ReadIoPort(const Reader &reader, const toml::table &table) {
  SUPPORT_TRY(reader.OnlyKeys(table, {"port", "width", "value", "values"}, "[[io_port]]"));
  SUPPORT_TRY(Needs(reader, table, "an [[io_port]]", {"port"}));
  sim::IoPort described;
  SUPPORT_TRY(reader.Optional(table, "port", 0, 0xFFFF, described.port));
  SUPPORT_TRY(ReadWidth(reader, table, 8, false, described.width));
  // Comes after the width, which sets the cap. For a port 8 bytes wide the cap is INT64_MAX and
  // not 2^64-1, because TOML's integers are signed.
  SUPPORT_TRY(ReadValues(reader, table, "an [[io_port]]", Widest(described.width), described.values));
  return described;
}

Expected<sim::MmioRange> ReadMmio(const Reader &reader, const toml::table &table) {
  SUPPORT_TRY(reader.OnlyKeys(table, {"base", "size", "width", "value", "values"}, "[[mmio]]"));
  SUPPORT_TRY(Needs(reader, table, "an [[mmio]]", {"base", "size"}));
  sim::MmioRange range;
  // Stopping one below MmioLimit leaves room for at least one byte, so the upper bound for size on
  // the next line is 1 or more.
  SUPPORT_TRY(reader.Optional(table, "base", emu::map::MmioBase, emu::map::MmioLimit - 1, range.base));
  // The bound is what remains above base, so base + size cannot pass MmioLimit. This needs base to
  // be read already.
  SUPPORT_TRY(reader.Optional(table, "size", 1, emu::map::MmioLimit - range.base, range.size));
  SUPPORT_TRY(ReadWidth(reader, table, 8, true, range.width));
  // A range of width 0 takes accesses of any size, so its values are capped as for the largest, 8
  // bytes.
  SUPPORT_TRY(ReadValues(reader, table, "an [[mmio]]", Widest(range.width == 0 ? 8 : range.width), range.values));
  return range;
}

Expected<sim::Msr> ReadMsr(const Reader &reader, const toml::table &table) {
  SUPPORT_TRY(reader.OnlyKeys(table, {"index", "value", "values", "writable"}, "[[msr]]"));
  SUPPORT_TRY(Needs(reader, table, "an [[msr]]", {"index"}));
  sim::Msr msr;
  SUPPORT_TRY(reader.Optional(table, "index", 0, 0xFFFFFFFF, msr.index));
  // An MSR is 64 bits wide, so there is no width key to read. The cap is INT64_MAX, which means a
  // value with bit 63 set cannot be given.
  SUPPORT_TRY(ReadValues(reader, table, "an [[msr]]", Widest(8), msr.values));
  if (const toml::node *writable = table.get("writable")) {
    if (!writable->is_boolean()) return Fail(reader.At(writable->source(), "'writable' must be true or false"));
    msr.writable = *writable->value<bool>();
  }
  return msr;
}

Expected<sim::CpuidLeaf> ReadCpuid(const Reader &reader, const toml::table &table) {
  SUPPORT_TRY(reader.OnlyKeys(table, {"leaf", "subleaf", "eax", "ebx", "ecx", "edx"}, "[[cpuid]]"));
  SUPPORT_TRY(Needs(reader, table, "a [[cpuid]]", {"leaf"}));
  sim::CpuidLeaf leaf;
  SUPPORT_TRY(reader.Optional(table, "leaf", 0, 0xFFFFFFFF, leaf.leaf));
  // Read through a local and assigned only when the key is there, so that leaving it out keeps the
  // default of sim::CpuidLeaf instead of storing a 0.
  if (table.get("subleaf") != nullptr) {
    uint32_t subleaf = 0;
    SUPPORT_TRY(reader.Optional(table, "subleaf", 0, 0xFFFFFFFF, subleaf));
    leaf.subleaf = subleaf;
  }
  // The position ties a key to its slot in leaf.registers: eax is 0 and edx is 3. Changing the
  // order here would swap the answers; a register the table leaves out keeps its default.
  constexpr std::string_view registers[] = {"eax", "ebx", "ecx", "edx"};
  for (size_t index = 0; index < 4; ++index) {
    SUPPORT_TRY(reader.Optional(table, registers[index], 0, 0xFFFFFFFF, leaf.registers[index]));
  }
  return leaf;
}

Expected<sim::PciRegister> ReadPciConfig(const Reader &reader, const toml::table &table) {
  SUPPORT_TRY(reader.OnlyKeys(table, {"segment", "bus", "device", "function", "register", "width", "value", "values"},
                              "[[pci_config]]"));
  SUPPORT_TRY(Needs(reader, table, "a [[pci_config]]", {"bus", "device", "function", "register"}));
  sim::PciRegister pci;
  // The bounds are those of PCI addressing: 256 buses, 32 devices, 8 functions, and 4096 bytes of
  // configuration space counting the extended part. The segment alone may be left out, as Needs
  // above does not ask for it.
  SUPPORT_TRY(reader.Optional(table, "segment", 0, 0xFFFF, pci.segment));
  SUPPORT_TRY(reader.Optional(table, "bus", 0, 255, pci.bus));
  SUPPORT_TRY(reader.Optional(table, "device", 0, 31, pci.device));
  SUPPORT_TRY(reader.Optional(table, "function", 0, 7, pci.function));
  SUPPORT_TRY(reader.Optional(table, "register", 0, 4095, pci.offset));
  SUPPORT_TRY(ReadWidth(reader, table, 8, false, pci.width));
  SUPPORT_TRY(ReadValues(reader, table, "a [[pci_config]]", Widest(pci.width), pci.values));
  return pci;
}

// What [devices] undescribed names.
struct UndescribedName {
  std::string_view name;
  sim::Undescribed answer;
};
// The message in ParseUndescribed spells these names out by hand, so a new row needs its name
// added there as well.
constexpr UndescribedName UndescribedNames[] = {{"fault", sim::Undescribed::Fault}, {"all-ones", sim::Undescribed::AllOnes}};

// [[ppi]]: a GUID, and the platform's PPI its interface is (interface) or
// a data block (data, or size zeroed bytes); installed before or after
// dispatch.
Expected<sim::PlatformPpi> ReadPpi(const Reader &reader, const toml::table &table) {
  SUPPORT_TRY(reader.OnlyKeys(table, {"guid", "interface", "data", "size", "install"}, "[[ppi]]"));
  sim::PlatformPpi ppi;
  const toml::node *interface = table.get("interface");
  if (interface != nullptr) {
    SUPPORT_TRY_ASSIGN(const std::string name, reader.Text(*interface, "interface"));
    bool known = false;
    std::string names;
    for (const sim::PlatformInterfaceInfo &info : sim::PlatformInterfaceTable) {
      // Collected while searching, for the error below. An unknown name has met every row by then,
      // so its list is complete.
      names += (names.empty() ? "" : ", ") + std::string(info.name);
      if (info.name != name) continue;
      ppi.interface = info.interface;
      // An interface with a GUID of its own supplies it as a default; a guid key, read further
      // down, replaces it. The interface therefore has to be handled first.
      if (info.guid != nullptr) ppi.guid = *info.guid;
      known = true;
    }
    if (!known) return Fail(reader.At(interface->source(), "unknown interface " + support::Quote(name) + " (known: " + names + ")"));
  }
  const toml::node *guid = table.get("guid");
  // A data block has no well-known GUID to fall back on, while the other interfaces may leave the
  // key out.
  if (guid == nullptr && ppi.interface == sim::PlatformInterface::Data) {
    return Fail(reader.At(table.source(), "a [[ppi]] with a data interface needs its guid"));
  }
  if (guid != nullptr) {
    SUPPORT_TRY_ASSIGN(ppi.guid, reader.GuidOf(*guid, "guid"));
  }
  const toml::node *data = table.get("data");
  const toml::node *size = table.get("size");
  // The place shown is that of data when both keys are given. Past this test, a non-null data or
  // size means a data interface.
  if ((data != nullptr || size != nullptr) && ppi.interface != sim::PlatformInterface::Data) {
    return Fail(reader.At((data != nullptr ? data : size)->source(), "only a data interface takes data or size"));
  }
  if (data != nullptr && size != nullptr) return Fail(reader.At(size->source(), "a [[ppi]] takes one of data and size"));
  if (data != nullptr) {
    SUPPORT_TRY_ASSIGN(const std::string hex, reader.Text(*data, "data"));
    auto bytes = ParseHexBytes(hex);
    if (!bytes) return Fail(reader.At(data->source(), bytes.error()));
    // These are the same bounds as for size below, so a data PPI holds 1 to MaxPpiDataBytes bytes
    // by either key.
    if (bytes->empty() || bytes->size() > MaxPpiDataBytes) {
      return Fail(reader.At(data->source(), "'data' must hold 1 to " + std::to_string(MaxPpiDataBytes) + " bytes"));
    }
    ppi.data = std::move(*bytes);
  } else if (ppi.interface == sim::PlatformInterface::Data) {
    // With neither key the block is DefaultPpiDataBytes zero bytes; size only replaces the count.
    uint64_t bytes = DefaultPpiDataBytes;
    SUPPORT_TRY(reader.Optional(table, "size", 1, MaxPpiDataBytes, bytes));
    ppi.data.assign(bytes, 0);
  }
  if (const toml::node *install = table.get("install")) {
    SUPPORT_TRY_ASSIGN(const std::string text, reader.Text(*install, "install"));
    // After this test text is one of two words, so the choice below can take anything but before
    // as after.
    if (text != "before" && text != "after") {
      return Fail(reader.At(install->source(), "bad install " + support::Quote(text) + ": expected before or after"));
    }
    ppi.timing = text == "before" ? sim::PpiTiming::Before : sim::PpiTiming::After;
  }
  return ppi;
}

Expected<VolumeRequest> ReadVolume(const Reader &reader, const toml::table &table) {
  SUPPORT_TRY(reader.OnlyKeys(table, {"path", "address"}, "[[volume]]"));
  const toml::node *path = table.get("path");
  if (path == nullptr) return Fail(reader.At(table.source(), "a [[volume]] needs its path"));
  VolumeRequest volume;
  SUPPORT_TRY_ASSIGN(const std::string text, reader.Text(*path, "path"));
  // Tested on the text as given, because Path hands an empty path back unchanged and the error
  // would otherwise come later, without a place in this file.
  if (text.empty()) return Fail(reader.At(path->source(), "a volume path is empty"));
  volume.path = reader.Path(text);
  SUPPORT_TRY(reader.Optional(table, "address", 0, 0xFFFFFFFF, volume.address));
  return volume;
}

// A string key's value among the names of a table of {name, value} rows.
template <typename Row, size_t Rows>
auto Named(const Reader &reader, const toml::node &node, std::string_view key, const Row (&rows)[Rows])
    -> Expected<decltype(rows[0].value)> {
  // Works for a table whose rows have members called name and value. The match is exact, and the
  // names gathered on the way serve only the error, where the loop has passed all the rows.
  SUPPORT_TRY_ASSIGN(const std::string text, reader.Text(node, key));
  std::string names;
  for (const Row &row : rows) {
    if (row.name == text) return row.value;
    names += (names.empty() ? "" : ", ") + std::string(row.name);
  }
  return Fail(reader.At(node.source(), "bad " + std::string(key) + " " + support::Quote(text) + ": expected " + names));
}

// Shaped as Named needs its rows.
struct MemoryInstallName {
  std::string_view name;
  sim::MemoryInstall value;
};
// Named lists the names in this order when the file gives another.
constexpr MemoryInstallName MemoryInstallNames[] = {
    {"allowed", sim::MemoryInstall::Allowed}, {"expected", sim::MemoryInstall::Expected}, {"refused", sim::MemoryInstall::Refused}};

// The least HOB space: the PHIT and the end-of-list HOB.
constexpr uint32_t LeastHobSpace = sim::abi::HandoffHobSize + sim::abi::HobHeaderSize;

// [memory]: where temporary RAM and permanent memory lie, the HOB space in
// temporary RAM, and whether a PEIM is to install permanent memory.
// With permanent_memory_resource = true, the platform describes its
// permanent memory in a resource descriptor HOB, as a memory-init PEIM
// does (described is where the key is).
support::Done ReadMemory(const Reader &reader, const toml::table &table, Platform &platform,
                         std::optional<toml::source_region> &described) {
  SUPPORT_TRY(reader.OnlyKeys(table, {"temporary_ram_base", "temporary_ram_size", "hob_space", "permanent_memory_address",
                                      "permanent_memory_size", "permanent_memory_resource", "install_pei_memory"},
                              "[memory]"));
  emu::MemoryLayout &layout = platform.memory;
  // The bounds here only keep the numbers within 32 bits. Whether they work together is for
  // CheckLayout to say once they are all read, so keys left out are judged by their defaults along
  // with the ones given.
  SUPPORT_TRY(reader.Optional(table, "temporary_ram_base", 0, 0xFFFFFFFF, layout.ramBase));
  SUPPORT_TRY(reader.Optional(table, "temporary_ram_size", 0, 0xFFFFFFFF, layout.ramSize));
  SUPPORT_TRY(reader.Optional(table, "hob_space", 0, 0xFFFFFFFF, platform.hobMemorySize));
  SUPPORT_TRY(reader.Optional(table, "permanent_memory_address", 0, 0xFFFFFFFF, layout.memoryBase));
  SUPPORT_TRY(reader.Optional(table, "permanent_memory_size", 0, 0xFFFFFFFF, layout.memorySize));
  if (const toml::node *install = table.get("install_pei_memory")) {
    SUPPORT_TRY_ASSIGN(platform.memoryInstall, Named(reader, *install, "install_pei_memory", MemoryInstallNames));
  }
  // A fault is shown at the first of the keys that the file gives.
  auto at = [&](std::initializer_list<std::string_view> keys) -> const toml::source_region & {
    for (std::string_view key : keys) {
      if (const toml::node *node = table.get(key)) return node->source();
    }
    // Reached when the file gives none of the keys asked for; the error then stands at the
    // [memory] table itself.
    return table.source();
  };
  if (const auto problem = emu::CheckLayout(layout)) {
    // problem->ram picks the region at fault and problem->size which of its two keys to look for
    // first.
    const std::string_view base = problem->ram ? "temporary_ram_base" : "permanent_memory_address";
    const std::string_view size = problem->ram ? "temporary_ram_size" : "permanent_memory_size";
    // Permanent memory left where it was meets temporary RAM moved onto
    // it: the fault is at the keys that moved the RAM.
    return Fail(reader.At(problem->size ? at({size, base}) : at({base, size, "temporary_ram_base", "temporary_ram_size"}),
                          problem->text));
  }
  // The Foundation's tables take the bottom of temporary RAM, the HOB list
  // what follows; HOBs are laid in 8-byte steps.
  const uint32_t room = layout.ramSize - sim::Foundation::HobOffset;
  const uint32_t space = platform.hobMemorySize;
  if (space < LeastHobSpace || space > room || space % 8 != 0) {
    // The fault may lie with either key: a file that only shrinks temporary RAM can leave the
    // default HOB space too large, and is then shown at temporary_ram_size.
    return Fail(reader.At(at({"hob_space", "temporary_ram_size"}),
                          "'hob_space' of " + std::to_string(space) + " bytes must be a multiple of 8 from " +
                              std::to_string(LeastHobSpace) + " (the PHIT and the end of the list) to " +
                              std::to_string(room) + " (" + std::to_string(layout.ramSize) +
                              " bytes of temporary RAM less the platform's tables)"));
  }
  // Only Expected clashes with a memory size of 0, since it demands an installation that has
  // nothing to install; the other two settings stand.
  if (platform.memoryInstall == sim::MemoryInstall::Expected && layout.memorySize == 0) {
    return Fail(reader.At(at({"install_pei_memory"}),
                          "a platform without permanent memory cannot expect a PEIM to install it"));
  }
  if (const toml::node *resource = table.get("permanent_memory_resource")) {
    if (!resource->is_boolean()) return Fail(reader.At(resource->source(), "'permanent_memory_resource' must be true or false"));
    if (*resource->value<bool>()) {
      if (layout.memorySize == 0) {
        return Fail(reader.At(resource->source(), "a platform without permanent memory cannot describe it"));
      }
      // Only the place is noted here. ReadRoot builds the descriptor from it, because that has to
      // go in front of the [[resource]] ones; false leaves described empty, just as a missing key
      // does.
      described = resource->source();
    }
  }
  return support::Ok();
}

// A physical address or length as hex: 8 digits, 16 past 4 GiB.
std::string Hex64(uint64_t value) {
  if (value >> 32 == 0) return support::Hex32(uint32_t(value));
  // Hex32 puts 0x in front of its digits, and substr(2) drops the second one: 0x180000000 splits
  // into 0x00000001 and 0x80000000 and comes out as 0x0000000180000000.
  return support::Hex32(uint32_t(value >> 32)) + support::Hex32(uint32_t(value)).substr(2);
}

// Whether a resource type names I/O ports (EFI_RESOURCE_IO,
// EFI_RESOURCE_IO_RESERVED) rather than memory addresses.
bool InIoSpace(uint32_t type) { return type == sim::abi::ResourceIo || type == sim::abi::ResourceIoReserved; }

// [[resource]]: a resource descriptor HOB the platform builds after the
// PHIT: the type and attributes by their PI names (or as numbers), the
// range, and the owner GUID (zero unless given). A type is one PI defines;
// an I/O range lies in IA-32's 64 KiB of ports.
Expected<sim::MemoryResource> ReadResource(const Reader &reader, const toml::table &table) {
  SUPPORT_TRY(reader.OnlyKeys(table, {"type", "attributes", "start", "length", "owner"}, "[[resource]]"));
  SUPPORT_TRY(Needs(reader, table, "a [[resource]]", {"type", "start", "length"}));
  sim::MemoryResource resource;
  // Needs has shown that the key exists, so the dereference holds.
  const toml::node &type = *table.get("type");
  if (type.is_integer()) {
    // A number is checked against the size of the table, not looked up in it. This takes the
    // values of ResourceTypes to run from 0 without gaps; a row that broke that would let a number
    // through that has no name.
    SUPPORT_TRY(reader.Optional(table, "type", 0, std::size(sim::abi::ResourceTypes) - 1, resource.type));
  } else {
    SUPPORT_TRY_ASSIGN(resource.type, Named(reader, type, "type", sim::abi::ResourceTypes));
  }
  // Cleared so that the default bits of sim::MemoryResource do not mix with the names ORed in
  // below; without the key, the resource has no attributes.
  resource.attributes = 0;
  if (const toml::node *attributes = table.get("attributes")) {
    if (attributes->is_integer()) {
      SUPPORT_TRY(reader.Optional(table, "attributes", 0, 0xFFFFFFFF, resource.attributes));
    } else if (const toml::array *names = attributes->as_array()) {
      for (const toml::node &name : *names) {
        SUPPORT_TRY_ASSIGN(const uint32_t bit, Named(reader, name, "attributes", sim::abi::ResourceAttributes));
        // Since the bits are ORed, naming one twice changes nothing, and an empty array gives 0.
        resource.attributes |= bit;
      }
    } else {
      return Fail(reader.At(attributes->source(), "'attributes' must be an integer or an array of PI attribute names"));
    }
  }
  // With both capped at INT64_MAX, start + length is at most 2^64-2. CheckResources adds the two
  // without an overflow test and relies on these caps.
  SUPPORT_TRY(reader.Optional(table, "start", 0, INT64_MAX, resource.start));
  SUPPORT_TRY(reader.Optional(table, "length", 1, INT64_MAX, resource.length));
  // The start is tested first so that the subtraction cannot wrap, and the length is held against
  // what is left above it. With 0x10000 ports, a start of 0xFFF8 leaves 8: a length of 8 fits and
  // one of 9 is refused.
  if (InIoSpace(resource.type) &&
      (resource.start >= sim::abi::IoPortCount || resource.length > sim::abi::IoPortCount - resource.start)) {
    return Fail(reader.At(table.get("start")->source(),
                          "the I/O resource " + Hex64(resource.start) + " (" + std::to_string(resource.length) +
                              " ports) must lie in ports 0..0xffff"));
  }
  if (const toml::node *owner = table.get("owner")) {
    SUPPORT_TRY_ASSIGN(resource.owner, reader.GuidOf(*owner, "owner"));
  }
  return resource;
}

// The platform's resource descriptors, each given at its place: no two
// describe the same address of one space (memory, or I/O ports), and the
// HOB space holds them all besides the PHIT and the end of the list.
support::Done CheckResources(const Reader &reader, const Platform &platform,
                             const std::vector<toml::source_region> &places) {
  // resources and places run in parallel, one place for each descriptor, so an index into one is
  // used for the other.
  const std::vector<sim::MemoryResource> &resources = platform.resources;
  auto describe = [](const sim::MemoryResource &resource) {
    return Hex64(resource.start) + " (" + std::to_string(resource.length) + " bytes)";
  };
  for (size_t index = 0; index < resources.size(); ++index) {
    const sim::MemoryResource &one = resources[index];
    // Comparing with the earlier ones alone tests each pair once, and puts the error at the later
    // of the two, with the line of the earlier in its text.
    for (size_t earlier = 0; earlier < index; ++earlier) {
      const sim::MemoryResource &other = resources[earlier];
      // Two ranges overlap when each starts before the other ends. Ranges that only touch pass:
      // 0x1000 bytes at 0x1000 end at 0x2000, where the next may start. Port 0x80 and memory
      // address 0x80 do not clash, as they lie in different spaces.
      if (InIoSpace(one.type) == InIoSpace(other.type) && one.start < other.start + other.length &&
          other.start < one.start + one.length) {
        return Fail(reader.At(places[index], "the resource " + describe(one) + " overlaps the resource " +
                                                 describe(other) + " at line " +
                                                 std::to_string(places[earlier].begin.line)));
      }
    }
    // Counted inside the loop, so the error falls on the first descriptor that no longer fits and
    // not on the last of the list.
    const uint64_t needed = LeastHobSpace + uint64_t(index + 1) * sim::abi::ResourceDescriptorHobSize;
    if (needed > platform.hobMemorySize) {
      return Fail(reader.At(places[index], "the HOB space ('hob_space', " + std::to_string(platform.hobMemorySize) +
                                               " bytes) cannot hold " + std::to_string(index + 1) +
                                               " resource descriptor HOBs with the PHIT and the end of the list"));
    }
  }
  return support::Ok();
}

// Each element of an array of tables, read by read.
template <typename Read>
support::Done EachTable(const Reader &reader, const toml::node &node, std::string_view key, Read read) {
  // A table written with single brackets is no array and ends here, which is why the message shows
  // the double ones.
  const toml::array *array = node.as_array();
  if (array == nullptr) return Fail(reader.At(node.source(), support::Quote(key) + " must be an array of tables, [[" + std::string(key) + "]]"));
  for (const toml::node &element : *array) {
    const toml::table *table = element.as_table();
    // Catches an ordinary array under the key, such as one of numbers.
    if (table == nullptr) return Fail(reader.At(element.source(), "each " + support::Quote(key) + " must be a table"));
    // The first table that fails ends the walk, and its error is passed on as it is.
    SUPPORT_TRY(read(*table));
  }
  return support::Ok();
}

// The most entries one device table ([[io_port]], [[mmio]], ...) holds.
constexpr size_t MaxDevices = 256;

// Every [[key]] of the root read by read into rows.
template <typename Read, typename Row>
support::Done EachDevice(const Reader &reader, const toml::table &root, std::string_view key, Read read,
                         std::vector<Row> &rows) {
  const toml::node *node = root.get(key);
  // A key the file leaves out is no error: rows stays empty.
  if (node == nullptr) return support::Ok();
  return EachTable(reader, *node, key, [&](const toml::table &table) -> support::Done {
    // Tested before the table is read, so it is entry 257 that is reported, even when something
    // inside it is wrong as well.
    if (rows.size() == MaxDevices) {
      return Fail(reader.At(table.source(), "more than " + std::to_string(MaxDevices) + " [[" + std::string(key) + "]]"));
    }
    SUPPORT_TRY_ASSIGN(Row row, read(reader, table));
    rows.push_back(std::move(row));
    return support::Ok();
  });
}

// Null means either that the key is missing or that it is not a table; only the second writes
// error. Callers go on in both cases, so ReadRoot has to look at error before it returns the
// platform.
const toml::table *SubTable(const Reader &reader, const toml::table &root, std::string_view key, std::string &error) {
  const toml::node *node = root.get(key);
  if (node == nullptr) return nullptr;
  if (const toml::table *table = reader.Table(*node)) return table;
  // The first problem is kept, so a later call does not overwrite it.
  if (error.empty()) error = reader.At(node->source(), support::Quote(key) + " must be a table, [" + std::string(key) + "]");
  return nullptr;
}

Expected<Platform> ReadRoot(const Reader &reader, const toml::table &root) {
  // Runs before the tables are read, so a misspelt table name is reported ahead of faults inside
  // the others. A new table needs its key in this list.
  SUPPORT_TRY(reader.OnlyKeys(root, {"boot_mode", "images", "volume", "variable", "variable_ppi", "ppi", "memory", "resource", "inject", "io_port", "mmio", "msr",
                               "cpuid", "pci_config", "devices", "budget"},
                              "the platform file"));
  Platform platform;
  SUPPORT_TRY(reader.Optional(root, "boot_mode", 0, 0xFFFFFFFF, platform.bootMode));
  if (const toml::node *images = root.get("images")) {
    const toml::array *array = images->as_array();
    if (array == nullptr) return Fail(reader.At(images->source(), "\"images\" must be an array of paths"));
    for (const toml::node &image : *array) {
      SUPPORT_TRY_ASSIGN(const std::string path, reader.Text(image, "images"));
      // Path would return an empty path unchanged, so the entry has to be refused here to be shown
      // at its place.
      if (path.empty()) return Fail(reader.At(image.source(), "an image path is empty"));
      platform.images.push_back(reader.Path(path));
    }
  }
  if (const toml::node *volumes = root.get("volume")) {
    SUPPORT_TRY(EachTable(reader, *volumes, "volume", [&](const toml::table &table) -> support::Done {
      // Needs the images to be read already. As the test looks at the list and not at the key, an
      // empty images array may stand beside volumes.
      if (!platform.images.empty()) {
        return Fail(reader.At(table.source(), "a platform boots its images or its volumes, not both"));
      }
      SUPPORT_TRY_ASSIGN(VolumeRequest volume, ReadVolume(reader, table));
      platform.volumes.push_back(std::move(volume));
      return support::Ok();
    }));
  }
  if (const toml::node *variables = root.get("variable")) {
    SUPPORT_TRY(EachTable(reader, *variables, "variable", [&](const toml::table &table) -> support::Done {
      SUPPORT_TRY_ASSIGN(sim::Variable variable, ReadVariable(reader, table, platform.files));
      for (const sim::Variable &earlier : platform.variables) {
        // A variable is identified by its name and vendor GUID together, so the same name under
        // another GUID is a different variable and passes.
        if (earlier.name == variable.name && earlier.vendor == variable.vendor) {
          return Fail(reader.At(table.source(), "the variable is given twice (same name and guid)"));
        }
      }
      platform.variables.push_back(std::move(variable));
      return support::Ok();
    }));
  }
  if (const toml::node *injections = root.get("inject")) {
    SUPPORT_TRY(EachTable(reader, *injections, "inject", [&](const toml::table &table) -> support::Done {
      SUPPORT_TRY_ASSIGN(const sim::Injection injection, ReadInjection(reader, table));
      // Kept in file order and, unlike variables, without a check for entries that name the same
      // service.
      platform.inject.push_back(injection);
      return support::Ok();
    }));
  }
  // The kinds are read in this fixed order, so of several faults the one reported is the first by
  // kind, which need not be the first in the file.
  SUPPORT_TRY(EachDevice(reader, root, "io_port", ReadIoPort, platform.devices.ioPorts));
  SUPPORT_TRY(EachDevice(reader, root, "mmio", ReadMmio, platform.devices.mmio));
  SUPPORT_TRY(EachDevice(reader, root, "msr", ReadMsr, platform.devices.msrs));
  SUPPORT_TRY(EachDevice(reader, root, "cpuid", ReadCpuid, platform.devices.cpuid));
  SUPPORT_TRY(EachDevice(reader, root, "pci_config", ReadPciConfig, platform.devices.pci));
  if (const toml::node *ppis = root.get("ppi")) {
    SUPPORT_TRY(EachTable(reader, *ppis, "ppi", [&](const toml::table &table) -> support::Done {
      // Tested before the append, so the list holds MaxPlatformPpis entries at most.
      if (platform.ppis.size() == MaxPlatformPpis) {
        return Fail(reader.At(table.source(), "more than " + std::to_string(MaxPlatformPpis) + " [[ppi]] entries"));
      }
      SUPPORT_TRY_ASSIGN(sim::PlatformPpi ppi, ReadPpi(reader, table));
      platform.ppis.push_back(std::move(ppi));
      return support::Ok();
    }));
  }
  std::string error;
  if (const toml::table *ppi = SubTable(reader, root, "variable_ppi", error)) {
    SUPPORT_TRY(reader.OnlyKeys(*ppi, {"install", "fire"}, "[variable_ppi]"));
    if (const toml::node *install = ppi->get("install")) {
      SUPPORT_TRY_ASSIGN(const std::string text, reader.Text(*install, "install"));
      auto timing = ParsePpiTiming(text);
      // ParsePpiTiming sees only the text and cannot name a place, so the line and column are
      // added here.
      if (!timing) return Fail(reader.At(install->source(), timing.error()));
      platform.variablePpi = *timing;
    }
    SUPPORT_TRY(reader.Optional(*ppi, "fire", 1, MaxFirings, platform.fire));
  }
  // sim::MemoryResource does not carry its place in the file, so the places are kept beside it.
  // Whatever adds to platform.resources must add here at the same position, or CheckResources
  // would point at the wrong line.
  std::vector<toml::source_region> resourcePlaces;
  if (const toml::node *resources = root.get("resource")) {
    SUPPORT_TRY(EachTable(reader, *resources, "resource", [&](const toml::table &table) -> support::Done {
      // The limit counts the file's own tables; the descriptor for permanent memory is added
      // further down and is not part of it.
      if (platform.resources.size() == MaxResources) {
        return Fail(reader.At(table.source(), "more than " + std::to_string(MaxResources) + " [[resource]] entries"));
      }
      SUPPORT_TRY_ASSIGN(const sim::MemoryResource resource, ReadResource(reader, table));
      platform.resources.push_back(resource);
      resourcePlaces.push_back(table.source());
      return support::Ok();
    }));
  }
  std::optional<toml::source_region> memoryDescribed;
  if (const toml::table *memory = SubTable(reader, root, "memory", error)) {
    SUPPORT_TRY(ReadMemory(reader, *memory, platform, memoryDescribed));
  }
  if (memoryDescribed) {
    // Tested system memory, present and initialized, as a later phase uses it.
    const sim::MemoryResource memory{sim::abi::ResourceSystemMemory, sim::abi::ResourcePresentInitializedTested,
                                     platform.memory.memoryBase, platform.memory.memorySize};
    // Goes to the front of both lists, so that their indices still match. An overlap with a
    // [[resource]] is then reported at that table, as the later of the two.
    platform.resources.insert(platform.resources.begin(), memory);
    resourcePlaces.insert(resourcePlaces.begin(), *memoryDescribed);
  }
  // Waits for [memory], which may change the HOB space and add a descriptor; without that table,
  // the default space is what the resources are held against.
  SUPPORT_TRY(CheckResources(reader, platform, resourcePlaces));
  if (const toml::table *devices = SubTable(reader, root, "devices", error)) {
    SUPPORT_TRY(reader.OnlyKeys(*devices, {"undescribed"}, "[devices]"));
    if (const toml::node *undescribed = devices->get("undescribed")) {
      SUPPORT_TRY_ASSIGN(const std::string text, reader.Text(*undescribed, "undescribed"));
      auto answer = ParseUndescribed(text);
      if (!answer) return Fail(reader.At(undescribed->source(), answer.error()));
      // Set only when the key is there; otherwise the answer the platform starts with stays.
      platform.devices.undescribed = *answer;
    }
  }
  if (const toml::table *budget = SubTable(reader, root, "budget", error)) {
    SUPPORT_TRY(reader.OnlyKeys(*budget, {"instructions", "seconds"}, "[budget]"));
    // Both limits start at 1, so a file cannot ask for a budget of nothing; a key left out keeps
    // its default.
    SUPPORT_TRY(reader.Optional(*budget, "instructions", 1, MaxInstructionBudget, platform.instructionBudget));
    SUPPORT_TRY(reader.Optional(*budget, "seconds", 1, MaxTimeLimitSeconds, platform.timeLimit));
  }
  // SubTable stores its error instead of returning it, so a key that should be a table surfaces
  // only here, after the faults that returned at once above.
  if (!error.empty()) return Fail(error);
  return platform;
}

}  // namespace

Expected<Platform> ParsePlatform(std::string_view text, const std::string &source, const std::string &directory) {
  const Reader reader(source, directory);
  // The library reports a syntax error by throwing.
  try {
    const toml::table root = toml::parse(text, source);
    // The nodes belong to root, which ends with this block, so what ReadRoot returns must be
    // copies and not views into them.
    return ReadRoot(reader, root);
  } catch (const toml::parse_error &error) {
    // The library's description may be long or hold line breaks, and an error here has to stay one
    // line. Faults that ReadRoot finds do not come this way: they are returned, not thrown.
    return Fail(reader.At(error.source(), support::OneLine(std::string(error.description()), 200)));
  }
}

Expected<sim::Undescribed> ParseUndescribed(std::string_view text) {
  for (const UndescribedName &name : UndescribedNames) {
    if (name.name == text) return name.answer;
  }
  // Carries no place, since the function sees only the text; ReadRoot puts the line and column in
  // front.
  return Fail("bad answer " + support::Quote(text) + " for undescribed devices: expected fault or all-ones");
}

Expected<Platform> ReadPlatform(const std::string &path) {
  auto bytes = support::ReadFile(path, MaxPlatformFileBytes);
  // The file could not be read, so there is no line or column to give and the error is passed on
  // alone.
  if (!bytes) return Fail(bytes.error());
  const std::string text(bytes->begin(), bytes->end());
  const std::string directory = std::filesystem::path(path).parent_path().string();
  // A bare file name has an empty parent path, and the current directory stands in for it:
  // boot.toml gives ".", conf/boot.toml gives conf.
  SUPPORT_TRY_ASSIGN(Platform platform, ParsePlatform(text, path, directory.empty() ? "." : directory));
  // Put in front of the data files that ReadVariable recorded, so the list starts with the
  // platform file itself. ParsePlatform leaves it out, because its text need not come from a file.
  platform.files.insert(platform.files.begin(), {path, "the platform file"});
  return platform;
}

}  // namespace peisim
