#include "PlatformFile.h"

#include <filesystem>
#include <sstream>

#include <toml++/toml.h>

#include "Arguments.h"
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

  std::string At(const toml::source_region &where, std::string_view what) const {
    return support::Printable(source_, support::LineBreaks::Escape) + ":" + std::to_string(where.begin.line) + ":" +
           std::to_string(where.begin.column) + ": " + std::string(what);
  }

  // Every key of table is one of known: a misspelt key is an error, not a
  // setting silently left at its default.
  support::Done OnlyKeys(const toml::table &table, std::initializer_list<std::string_view> known,
                         std::string_view where) const {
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
    const auto value = node.value<int64_t>();
    if (!node.is_integer() || !value) return Fail(At(node.source(), support::Quote(key) + " must be an integer"));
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
    if (node == nullptr) return support::Ok();
    SUPPORT_TRY_ASSIGN(const uint64_t value, Number(*node, key, low, high));
    field = Field(value);
    return support::Ok();
  }

  Expected<std::string> Text(const toml::node &node, std::string_view key) const {
    if (!node.is_string()) return Fail(At(node.source(), support::Quote(key) + " must be a string"));
    return std::string(*node.value<std::string_view>());
  }

  const toml::table *Table(const toml::node &node) const { return node.as_table(); }

  // A path as the file gives it, taken from the file's directory when relative.
  std::string Path(const std::string &path) const {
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
    uint32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (unsigned more = 1; more < length && index + more < text.size(); ++more) {
      point = point << 6 | (uint8_t(text[index + more]) & 0x3F);
    }
    index += length;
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

Expected<sim::Variable> ReadVariable(const Reader &reader, const toml::table &table) {
  SUPPORT_TRY(reader.OnlyKeys(table, {"name", "guid", "attributes", "data", "file"}, "[[variable]]"));
  sim::Variable variable;
  const toml::node *name = table.get("name");
  const toml::node *guid = table.get("guid");
  if (name == nullptr || guid == nullptr) {
    return Fail(reader.At(table.source(), "a [[variable]] needs its name and guid"));
  }
  SUPPORT_TRY_ASSIGN(const std::string nameText, reader.Text(*name, "name"));
  variable.name = Utf16(nameText);
  SUPPORT_TRY_ASSIGN(const std::string guidText, reader.Text(*guid, "guid"));
  const auto parsed = support::ParseGuid(guidText);
  if (!parsed) return Fail(reader.At(guid->source(), "bad guid " + support::Quote(guidText) + ": expected 8-4-4-4-12 hex digits"));
  variable.vendor = *parsed;
  SUPPORT_TRY(reader.Optional(table, "attributes", 0, 0xFFFFFFFF, variable.attributes));
  const toml::node *data = table.get("data");
  const toml::node *file = table.get("file");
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
    auto bytes = support::ReadFile(reader.Path(path), MaxVariableFileBytes);
    if (!bytes) return Fail(reader.At(file->source(), bytes.error()));
    variable.data = std::move(*bytes);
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
    if (info.piName != name) continue;
    injection.service = info.service;
    known = true;
  }
  if (!known) return Fail(reader.At(service->source(), "unknown service " + support::Quote(name) + ": expected its PI name, such as LocatePpi or CpuIo.IoRead8"));
  if (status->is_integer()) {
    SUPPORT_TRY_ASSIGN(const uint64_t value, reader.Number(*status, "status", 0, 0xFFFFFFFF));
    injection.status = uint32_t(value);
  } else {
    SUPPORT_TRY_ASSIGN(const std::string text, reader.Text(*status, "status"));
    const auto value = support::ParseEfiStatus(text);
    if (!value) return Fail(reader.At(status->source(), "bad status " + support::Quote(text) + ": expected an integer or an EFI status name"));
    injection.status = *value;
  }
  SUPPORT_TRY(reader.Optional(table, "call", 1, 0xFFFFFFFF, injection.call));
  return injection;
}

// The most values a port's sequence holds.
constexpr size_t MaxPortValues = 256;

Expected<sim::IoPort> ReadIoPort(const Reader &reader, const toml::table &table) {
  SUPPORT_TRY(reader.OnlyKeys(table, {"port", "width", "values"}, "[[io_port]]"));
  const toml::node *port = table.get("port");
  const toml::node *values = table.get("values");
  if (port == nullptr || values == nullptr) return Fail(reader.At(table.source(), "an [[io_port]] needs its port and values"));
  sim::IoPort described;
  SUPPORT_TRY(reader.Optional(table, "port", 0, 0xFFFF, described.port));
  SUPPORT_TRY(reader.Optional(table, "width", 1, 4, described.width));
  if (described.width == 3) return Fail(reader.At(table.get("width")->source(), "'width' must be 1, 2 or 4 bytes"));
  const toml::array *array = values->as_array();
  if (array == nullptr || array->empty() || array->size() > MaxPortValues) {
    return Fail(reader.At(values->source(), "'values' must be an array of 1 to " + std::to_string(MaxPortValues) + " integers"));
  }
  const uint64_t widest = (uint64_t(1) << (8 * described.width)) - 1;
  for (const toml::node &value : *array) {
    SUPPORT_TRY_ASSIGN(const uint64_t number, reader.Number(value, "values", 0, widest));
    described.values.push_back(uint32_t(number));
  }
  return described;
}

// Each element of an array of tables, read by read.
template <typename Read>
support::Done EachTable(const Reader &reader, const toml::node &node, std::string_view key, Read read) {
  const toml::array *array = node.as_array();
  if (array == nullptr) return Fail(reader.At(node.source(), support::Quote(key) + " must be an array of tables, [[" + std::string(key) + "]]"));
  for (const toml::node &element : *array) {
    const toml::table *table = element.as_table();
    if (table == nullptr) return Fail(reader.At(element.source(), "each " + support::Quote(key) + " must be a table"));
    SUPPORT_TRY(read(*table));
  }
  return support::Ok();
}

const toml::table *SubTable(const Reader &reader, const toml::table &root, std::string_view key, std::string &error) {
  const toml::node *node = root.get(key);
  if (node == nullptr) return nullptr;
  if (const toml::table *table = reader.Table(*node)) return table;
  if (error.empty()) error = reader.At(node->source(), support::Quote(key) + " must be a table, [" + std::string(key) + "]");
  return nullptr;
}

Expected<Platform> ReadRoot(const Reader &reader, const toml::table &root) {
  SUPPORT_TRY(reader.OnlyKeys(root, {"boot_mode", "images", "variable", "variable_ppi", "memory", "inject", "io_port", "budget"},
                              "the platform file"));
  Platform platform;
  SUPPORT_TRY(reader.Optional(root, "boot_mode", 0, 0xFFFFFFFF, platform.bootMode));
  if (const toml::node *images = root.get("images")) {
    const toml::array *array = images->as_array();
    if (array == nullptr) return Fail(reader.At(images->source(), "\"images\" must be an array of paths"));
    for (const toml::node &image : *array) {
      SUPPORT_TRY_ASSIGN(const std::string path, reader.Text(image, "images"));
      if (path.empty()) return Fail(reader.At(image.source(), "an image path is empty"));
      platform.images.push_back(reader.Path(path));
    }
  }
  if (const toml::node *variables = root.get("variable")) {
    SUPPORT_TRY(EachTable(reader, *variables, "variable", [&](const toml::table &table) -> support::Done {
      SUPPORT_TRY_ASSIGN(sim::Variable variable, ReadVariable(reader, table));
      for (const sim::Variable &earlier : platform.variables) {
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
      platform.inject.push_back(injection);
      return support::Ok();
    }));
  }
  if (const toml::node *ports = root.get("io_port")) {
    SUPPORT_TRY(EachTable(reader, *ports, "io_port", [&](const toml::table &table) -> support::Done {
      SUPPORT_TRY_ASSIGN(sim::IoPort port, ReadIoPort(reader, table));
      platform.ioPorts.push_back(std::move(port));
      return support::Ok();
    }));
  }
  std::string error;
  if (const toml::table *ppi = SubTable(reader, root, "variable_ppi", error)) {
    SUPPORT_TRY(reader.OnlyKeys(*ppi, {"install", "fire"}, "[variable_ppi]"));
    if (const toml::node *install = ppi->get("install")) {
      SUPPORT_TRY_ASSIGN(const std::string text, reader.Text(*install, "install"));
      auto timing = ParsePpiTiming(text);
      if (!timing) return Fail(reader.At(install->source(), timing.error()));
      platform.variablePpi = *timing;
    }
    SUPPORT_TRY(reader.Optional(*ppi, "fire", 1, MaxFirings, platform.fire));
  }
  if (const toml::table *memory = SubTable(reader, root, "memory", error)) {
    SUPPORT_TRY(reader.OnlyKeys(*memory, {"hob_space"}, "[memory]"));
    SUPPORT_TRY(reader.Optional(*memory, "hob_space", 0, 0xFFFFFFFF, platform.hobMemorySize));
  }
  if (const toml::table *budget = SubTable(reader, root, "budget", error)) {
    SUPPORT_TRY(reader.OnlyKeys(*budget, {"instructions", "seconds"}, "[budget]"));
    SUPPORT_TRY(reader.Optional(*budget, "instructions", 1, MaxInstructionBudget, platform.instructionBudget));
    SUPPORT_TRY(reader.Optional(*budget, "seconds", 1, MaxTimeLimitSeconds, platform.timeLimit));
  }
  if (!error.empty()) return Fail(error);
  return platform;
}

}  // namespace

Expected<Platform> ParsePlatform(std::string_view text, const std::string &source, const std::string &directory) {
  const Reader reader(source, directory);
  // The library reports a syntax error by throwing.
  try {
    const toml::table root = toml::parse(text, source);
    return ReadRoot(reader, root);
  } catch (const toml::parse_error &error) {
    return Fail(reader.At(error.source(), support::OneLine(std::string(error.description()), 200)));
  }
}

Expected<Platform> ReadPlatform(const std::string &path) {
  auto bytes = support::ReadFile(path, MaxPlatformFileBytes);
  if (!bytes) return Fail(bytes.error());
  const std::string text(bytes->begin(), bytes->end());
  const std::string directory = std::filesystem::path(path).parent_path().string();
  return ParsePlatform(text, path, directory.empty() ? "." : directory);
}

}  // namespace peisim
