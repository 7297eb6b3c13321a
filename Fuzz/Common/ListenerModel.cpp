#include "Fuzz/Common/ListenerModel.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <string_view>
#include <utility>

#include "Support/EfiStatus.h"
#include "Support/LittleEndian.h"
#include "Support/Text.h"

namespace fuzzing {
namespace {

// EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID (9a4e9246-d553-11d5-87e2-00062945c3b9)
// and EFI_STATUS_CODE_SPECIFIC_DATA_GUID (335984bd-e805-409a-b8f8-d27ece5ff7a6),
// as their bytes are stored.
constexpr uint8_t DebugDataType[16] = {0x46, 0x92, 0x4e, 0x9a, 0x53, 0xd5, 0xd5, 0x11,
                                       0x87, 0xe2, 0x00, 0x06, 0x29, 0x45, 0xc3, 0xb9};
constexpr uint8_t SpecificDataType[16] = {0xbd, 0x84, 0x59, 0x33, 0x05, 0xe8, 0x9a, 0x40,
                                          0xb8, 0xf8, 0xd2, 0x7e, 0xce, 0x5f, 0xf7, 0xa6};
// EFI_ERROR_CODE | EFI_ERROR_UNRECOVERED, and EFI_SOFTWARE_DXE_BS_DRIVER |
// EFI_SW_EC_ILLEGAL_SOFTWARE_STATE: the module's assertion.
constexpr uint32_t AssertionType = 0x90000002;
constexpr uint32_t AssertionValue = 0x03050007;
constexpr size_t DataHeaderBytes = 20;
constexpr size_t LevelBytes = 4;
constexpr size_t ListBytes = 96;
// Field widths and precisions print no more than this many characters.
constexpr long FieldLimit = 1024;

// Little-endian values in bounds the caller has checked.
uint64_t Little(std::span<const uint8_t> bytes, size_t at, size_t count) { return *support::ReadLe(bytes, at, count); }

// The packed list, read front to back. A value that does not fit in what is
// left spends the list: no later value can be placed either.
class ArgumentList {
 public:
  explicit ArgumentList(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  std::optional<uint64_t> Next(size_t count) {
    if (spent_ || bytes_.size() - next_ < count) {
      spent_ = true;
      return std::nullopt;
    }
    next_ += count;
    return Little(bytes_, next_ - count, count);
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t next_ = 0;
  bool spent_ = false;
};

std::string Utf8(char32_t point) {
  std::string out;
  if (point < 0x80) {
    out += char(point);
  } else if (point < 0x800) {
    out += char(0xC0 | point >> 6);
    out += char(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += char(0xE0 | point >> 12);
    out += char(0x80 | (point >> 6 & 0x3F));
    out += char(0x80 | (point & 0x3F));
  } else {
    out += char(0xF0 | point >> 18);
    out += char(0x80 | (point >> 12 & 0x3F));
    out += char(0x80 | (point >> 6 & 0x3F));
    out += char(0x80 | (point & 0x3F));
  }
  return out;
}

bool IsSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// UTF-16 as UTF-8: a high surrogate and the low one after it make one
// character; any other surrogate is U+FFFD.
std::string FromUtf16(const std::vector<uint16_t> &units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    const char32_t unit = units[i];
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      out += Utf8(0x10000 + ((unit - 0xD800) << 10) + (units[++i] - 0xDC00));
    } else {
      out += Utf8(IsSurrogate(unit) ? 0xFFFD : unit);
    }
  }
  return out;
}

// Spaces to the width, counted in characters (bytes that start one).
std::string Padded(std::string text, long width, bool left) {
  const long characters = std::count_if(text.begin(), text.end(), [](char c) { return (uint8_t(c) & 0xC0) != 0x80; });
  if (characters >= width) return text;
  const std::string spaces(size_t(width - characters), ' ');
  return left ? text + spaces : spaces + text;
}

std::string Printf(const char *format, auto... values) {
  char text[FieldLimit + 64];
  std::snprintf(text, sizeof(text), format, values...);
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// What a pointer argument shows, followed in the guest's memory as it was
// at the report: strings of 1-byte (%a) or 2-byte (%s %S) characters up to
// their NUL, the precision and 1024 characters, each character read on its
// own; the 16 bytes of a GUID or an EFI_TIME. Text that memory ends is
// marked, and a marked text is not padded.
std::string Pointed(char conversion, uint32_t address, std::optional<long> precision, long width, bool left,
                    const support::GuestMemory &memory) {
  if (address == 0) return "<null pointer>";
  const auto read = [&](uint64_t at, uint32_t count, uint8_t *out) {
    return at + count - 1 <= UINT32_MAX && memory.Read(uint32_t(at), out, count);
  };
  const std::string badPointer = Printf("<bad pointer 0x%08X>", address);
  if (conversion == 'g' || conversion == 't') {
    uint8_t b[16];
    if (!read(address, 16, b)) return badPointer;
    const std::span<const uint8_t> bytes(b);
    return Padded(conversion == 'g'
                      ? Printf("%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", unsigned(Little(bytes, 0, 4)),
                               unsigned(Little(bytes, 4, 2)), unsigned(Little(bytes, 6, 2)), b[8], b[9], b[10], b[11],
                               b[12], b[13], b[14], b[15])
                      : Printf("%02u/%02u/%04u %02u:%02u:%02u", b[2], b[3], unsigned(Little(bytes, 0, 2)), b[4], b[5], b[6]),
                  width, left);
  }
  const uint32_t unitBytes = conversion == 'a' ? 1 : 2;
  const auto text = [&](const std::vector<uint16_t> &units) {
    if (unitBytes == 2) return FromUtf16(units);
    return std::string(units.begin(), units.end());
  };
  std::vector<uint16_t> units;
  for (long n = 0; n < std::min(precision.value_or(1024), 1024L); ++n) {
    const uint64_t at = uint64_t(address) + uint64_t(n) * unitBytes;
    uint8_t b[2] = {};
    if (!read(at, unitBytes, b)) {
      return n == 0 ? badPointer : text(units) + Printf("<unreadable at 0x%08llX>", static_cast<unsigned long long>(at));
    }
    if (b[0] == 0 && b[1] == 0) return Padded(text(units), width, left);
    units.push_back(uint16_t(b[0] | b[1] << 8));
  }
  if (precision && *precision <= 1024) return Padded(text(units), width, left);
  return text(units) + "<cut at 1024 characters>";
}

// The extended data of data whose header (HeaderSize of 20 or more, Size,
// the data type) names type: as far as Size says and the data goes.
std::optional<std::span<const uint8_t>> ExtendedData(std::span<const uint8_t> data, const uint8_t (&type)[16]) {
  if (data.size() < DataHeaderBytes) return std::nullopt;
  const size_t headerSize = Little(data, 0, 2), size = Little(data, 2, 2);
  if (headerSize < DataHeaderBytes || !std::equal(data.begin() + 4, data.begin() + 20, type)) return std::nullopt;
  const auto extended = data.subspan(std::min(headerSize, data.size()));
  return extended.first(std::min(size, extended.size()));
}

// A NUL-terminated field from offset at, and where the next one starts;
// cut short by the record's end, it is marked.
std::pair<std::string, size_t> Field(std::span<const uint8_t> record, size_t at) {
  std::string text;
  for (; at < record.size(); ++at) {
    if (record[at] == 0) return {text, at + 1};
    text += char(record[at]);
  }
  return {text + "<truncated>", std::string::npos};
}

std::string PredictAssertion(std::span<const uint8_t> record) {
  const auto [file, next] = Field(record, 32);
  const std::string line = record.size() >= 24 ? std::to_string(Little(record, 20, 4)) : "<truncated>";
  const std::string expression = next == std::string::npos ? "<truncated>" : Field(record, next).first;
  return "ASSERT " + file + "(" + line + "): " + expression;
}

std::string PredictDebugMessage(std::span<const uint8_t> record, const support::GuestMemory *memory) {
  std::string out;
  out = "DEBUG(" +
        (record.size() >= LevelBytes ? Printf("0x%08X", unsigned(Little(record, 0, 4))) : std::string("<truncated>")) +
        "): ";
  const auto afterLevel = record.subspan(std::min(LevelBytes, record.size()));
  ArgumentList arguments(afterLevel.first(std::min(ListBytes, afterLevel.size())));
  const auto formatBytes = afterLevel.subspan(std::min(ListBytes, afterLevel.size()));
  const auto nul = std::find(formatBytes.begin(), formatBytes.end(), uint8_t(0));
  const bool terminated = nul != formatBytes.end();
  const std::string_view format(reinterpret_cast<const char *>(formatBytes.data()), size_t(nul - formatBytes.begin()));

  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    bool left = false, plus = false, space = false, zero = false, isLong = false, missing = false;
    bool inPrecision = false;
    long width = 0;
    std::optional<long> precision;
    char conversion = 0;
    for (++i; i < format.size() && conversion == 0; ++i) {
      const char c = format[i];
      if (c == '-') {
        left = true;
      } else if (c == '+') {
        plus = true;
      } else if (c == ' ') {
        space = true;
      } else if (c == '.') {
        inPrecision = true;
        precision = 0;
      } else if (c == 'l' || c == 'L') {
        isLong = true;
      } else if (c == '*') {
        const auto value = arguments.Next(4);
        if (!value) {
          missing = true;
        } else if (const long number = int32_t(uint32_t(*value)); inPrecision) {
          precision = number < 0 ? std::nullopt : std::optional<long>(number);
        } else {
          left = left || number < 0;
          width = number < 0 ? -number : number;
        }
      } else if (IsDigit(c)) {
        // Each run of digits sets the number anew; one that starts with 0
        // outside the precision asks for zeros.
        const bool starts = !IsDigit(format[i - 1]);
        zero = zero || (starts && c == '0' && !inPrecision);
        const long before = starts ? 0 : inPrecision ? *precision : width;
        const long number = std::min(before * 10 + (c - '0'), 1L << 20);
        (inPrecision ? precision.emplace() : width) = number;
      } else {
        conversion = c;
      }
    }
    if (conversion == 0) {  // the format ended inside the conversion
      if (terminated) out += "<incomplete conversion>";
      break;
    }
    --i;  // the loop goes on after the conversion character

    size_t size = 0;
    if (std::string_view("dxXp").find(conversion) != std::string_view::npos) {
      size = isLong ? 8 : 4;
    } else if (std::string_view("sSagtcr").find(conversion) != std::string_view::npos) {
      size = 4;
    }
    const std::optional<uint64_t> value = size == 0 ? 0 : arguments.Next(size);
    if (missing || !value) {
      out += "<missing argument>";
      continue;
    }
    width = std::min(width, FieldLimit);
    switch (conversion) {
      case '%':
        out += '%';
        break;
      case 'd':
      case 'x':
      case 'X': {
        // A precision of 0 still prints the digit of a zero.
        const int digits = int(std::min(std::max(precision.value_or(1), 1L), FieldLimit));
        const std::string spec = std::string("%") + (left ? "-" : "") + (plus ? "+" : "") + (space ? " " : "") +
                                 (zero && !precision ? "0" : "") + (precision ? "*.*ll" : "*ll") + conversion;
        const auto print = [&](auto number) {
          out += precision ? Printf(spec.c_str(), int(width), digits, number) : Printf(spec.c_str(), int(width), number);
        };
        if (conversion == 'd') {
          print(static_cast<long long>(isLong ? int64_t(*value) : int64_t(int32_t(uint32_t(*value)))));
        } else {
          print(static_cast<unsigned long long>(isLong ? *value : uint32_t(*value)));
        }
        break;
      }
      case 'p':
        out += Padded(isLong ? Printf("%016llX", static_cast<unsigned long long>(*value)) : Printf("%08X", unsigned(*value)), width,
                      left);
        break;
      case 'c': {
        const char32_t unit = char32_t(*value & 0xFFFF);
        out += Padded(unit == 0 ? "" : Utf8(IsSurrogate(unit) ? 0xFFFD : unit), width, left);
        break;
      }
      case 'r':
        out += Padded(support::EfiStatusName(uint32_t(*value)), width, left);
        break;
      case 'a':
      case 's':
      case 'S':
      case 'g':
      case 't':
        out += memory == nullptr ? Printf("<pointer 0x%08X>", unsigned(*value))
                                 : Pointed(conversion, uint32_t(*value), precision, width, left, *memory);
        break;
      default:
        out += conversion >= 0x20 && conversion < 0x7F ? Printf("<unknown conversion '%c'>", conversion)
                                                        : Printf("<unknown conversion 0x%02X>", unsigned(uint8_t(conversion)));
        break;
    }
  }
  if (!terminated) out += "<format not terminated>";
  return out;
}

}  // namespace

std::optional<std::string> PredictListenerText(const support::StatusCodeRecord &code,
                                               const support::GuestMemory *memory) {
  if (const auto debug = ExtendedData(code.data, DebugDataType)) {
    return support::Printable(PredictDebugMessage(*debug, memory));
  }
  if (code.type != AssertionType || code.value != AssertionValue) return std::nullopt;
  if (const auto assertion = ExtendedData(code.data, SpecificDataType)) {
    return support::Printable(PredictAssertion(*assertion));
  }
  return std::nullopt;
}

}  // namespace fuzzing
