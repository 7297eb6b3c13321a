/*
 * Builds firmware files and volumes from images, and lists existing ones. Option text is turned
 * into a checked spec, inputs are read whole into memory, the fv library builds or parses the
 * bytes, and a result is written once it is complete. Both building commands share the step that
 * wraps an image in an FFS file. Errors travel up as Expected values with their message, and what
 * an input is gets decided by its first bytes, not its name.
 */
#include "Tools/fvtool/Commands.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>

#include "FirmwareVolume/Layout.h"
#include "FirmwareVolume/Listing.h"
#include "FirmwareVolume/Volume.h"
#include "PeImage/PeImage.h"
#include "Support/File.h"
#include "Support/HexText.h"
#include "Support/LittleEndian.h"
#include "Support/Text.h"

namespace fvtool {
namespace {

using support::Expected;
using support::Fail;

// Decimal, or hex with 0x.
Expected<uint64_t> Number(const std::string &what, const std::string &text, uint64_t limit) {
  uint64_t value = 0;
  // The prefix is skipped by hand because from_chars does not accept one. A bare "0x" is too short
  // to count as hex, so it is read as decimal, stops at the x and is refused.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char *begin = text.data() + (hex ? 2 : 0), *end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(begin, end, value, hex ? 16 : 10);
  // The whole text must be used up, so "12k" fails, as do a sign, a blank and a value too large
  // for 64 bits. A leading zero does not mean octal: "010" is ten.
  if (text.empty() || begin == end || error != std::errc() || stop != end || value > limit) {
    return Fail(what + " " + support::Quote(text) + ": expected a number up to " + std::to_string(limit) +
                " (decimal or 0x hex)");
  }
  return value;
}

// Names match in any letter case, so "peim" finds the type that FileTypeName calls PEIM.
Expected<uint8_t> FileType(const std::string &text) {
  std::string upper = text;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  for (unsigned type = 1; type <= 0xff; ++type) {
    // These three names are passed over and then fail as numbers too, so the types they cover must
    // be given by number.
    if (fv::FileTypeName(uint8_t(type)) == upper && upper != "OEM" && upper != "DEBUG" && upper != "FFS") return uint8_t(type);
  }
  // Zero is refused here, and the message of Number is dropped for the one below, which mentions
  // names as well.
  if (auto number = Number("type", text, 0xff); number && *number != 0) return uint8_t(*number);
  return Fail("type " + support::Quote(text) + ": expected a file type such as PEIM, DRIVER or RAW, or its number");
}

Expected<std::vector<uint8_t>> ReadInput(const std::string &path) { return support::ReadFile(path, fv::MaxVolumeFileSize); }

support::Done WriteOutput(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (file) file.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  if (!file) return Fail("cannot write " + support::Quote(path, 120));
  return support::Ok();
}

bool IsVolume(std::span<const uint8_t> bytes) {
  return support::ReadLe32(bytes, fv::volume_header::Signature) == fv::volume_header::SignatureValue;
}
bool IsImage(std::span<const uint8_t> bytes) { return bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z'; }

Expected<std::vector<uint8_t>> FfsOfImage(const std::string &path, std::vector<uint8_t> bytes, const FileOptions &options) {
  // The options are checked before the image is parsed, so a bad option is reported first, and
  // without the path that the later errors carry.
  SUPPORT_TRY_ASSIGN(const fv::FileSpec spec, SpecFrom(options));
  auto image = pe::Parse(std::move(bytes));
  if (!image) return Fail(support::Quote(path, 120) + ": " + image.error());
  auto file = fv::BuildFfsFile(spec, *image);
  if (!file) return Fail(support::Quote(path, 120) + ": " + file.error());
  return file;
}

// Line breaks in a path are escaped so that a message naming it stays on one line.
std::string Shown(const std::string &path) { return support::Printable(path, support::LineBreaks::Escape); }

}  // namespace

Expected<fv::FileSpec> SpecFrom(const FileOptions &options) {
  fv::FileSpec spec;
  const auto guid = support::ParseGuidOrName(options.guid);
  if (!guid) {
    return Fail("guid " + support::Quote(options.guid) + ": expected a GUID as 8-4-4-4-12 hex digits, or ModuleFileGuid");
  }
  spec.name = *guid;
  SUPPORT_TRY_ASSIGN(spec.type, FileType(options.type));
  // Empty text means that no depex was asked for; it is not parsed as an empty expression.
  if (!options.depex.empty()) {
    auto depex = fv::ParseDepexText(options.depex);
    if (!depex) return Fail("depex " + support::Quote(options.depex) + ": " + depex.error());
    spec.depex = std::move(*depex);
  }
  spec.uiName = options.name;
  if (!options.version.empty()) spec.version = options.version;
  // The range is tested before narrowing to 16 bits, where 65536 would turn into 0.
  if (options.buildNumber > 0xffff) return Fail("build number " + std::to_string(options.buildNumber) + " exceeds 65535");
  spec.buildNumber = uint16_t(options.buildNumber);
  // Just the range is checked here, 65536 included: 3 passes as well as 4096.
  SUPPORT_TRY_ASSIGN(const uint64_t align, Number("align", options.align, 64 * 1024));
  spec.alignment = uint32_t(align);
  spec.format = options.te ? fv::ImageFormat::Te : fv::ImageFormat::Pe32;
  spec.dataChecksum = !options.noDataChecksum;
  return spec;
}

// Splits "PATH,KEY=VALUE,..." at its commas, so neither a path nor a value can contain one. A
// missing comma gives nullopt, while "a.efi," gives default options; MakeVolume treats the two
// differently.
Expected<std::pair<std::string, std::optional<FileOptions>>> ParseInput(const std::string &input) {
  const size_t comma = input.find(',');
  if (comma == std::string::npos) return std::pair<std::string, std::optional<FileOptions>>{input, std::nullopt};
  FileOptions options;
  std::string_view rest = std::string_view(input).substr(comma + 1);
  while (!rest.empty()) {
    const std::string_view item = rest.substr(0, rest.find(','));
    // Drops the item and its comma; the last item has no comma, hence the min. From "te,align=16"
    // it removes 3 characters, then 8.
    rest.remove_prefix(std::min(rest.size(), item.size() + 1));
    // Splitting at the first equals sign leaves later ones in the value: "version=a=b" sets "a=b".
    // A key given twice keeps its last value.
    const size_t equals = item.find('=');
    const std::string key(item.substr(0, equals));
    const std::string value(equals == std::string_view::npos ? "" : item.substr(equals + 1));
    // The two flags take no value; "te=1" passes by this branch and ends as an unknown key.
    if (key == "te" && equals == std::string_view::npos) {
      options.te = true;
    } else if (key == "no-data-checksum" && equals == std::string_view::npos) {
      options.noDataChecksum = true;
    } else if (equals == std::string_view::npos) {
      // An empty item, as in "a.efi,,te", ends here too, though a single trailing comma is
      // accepted.
      return Fail("input " + support::Quote(input) + ": " + support::Quote(key) + " needs KEY=VALUE");
    } else if (key == "guid") {
      options.guid = value;
    } else if (key == "type") {
      options.type = value;
    } else if (key == "name") {
      options.name = value;
    } else if (key == "depex") {
      options.depex = value;
    } else if (key == "version") {
      options.version = value;
    } else if (key == "align") {
      options.align = value;
    } else if (key == "build") {
      // Converted at once because this field is a number; guid, type, depex and align stay text
      // until SpecFrom checks them.
      SUPPORT_TRY_ASSIGN(const uint64_t build, Number("build", value, 0xffff));
      options.buildNumber = unsigned(build);
    } else {
      return Fail("input " + support::Quote(input) + ": unknown key " + support::Quote(key) +
                  " (guid, type, name, depex, version, build, align, te, no-data-checksum)");
    }
  }
  return std::pair<std::string, std::optional<FileOptions>>{input.substr(0, comma), options};
}

Expected<int> MakeFfs(const std::string &image, const FileOptions &options, const std::string &output) {
  // The output is refused before an input is read when it is no regular
  // file: a FIFO with no reader would hold the write at the end for ever.
  SUPPORT_TRY(support::CheckWritableFile(output));
  SUPPORT_TRY_ASSIGN(std::vector<uint8_t> bytes, ReadInput(image));
  SUPPORT_TRY_ASSIGN(const std::vector<uint8_t> file, FfsOfImage(image, std::move(bytes), options));
  SUPPORT_TRY(WriteOutput(output, file));
  // The size, type and GUID are taken from the built bytes, so the line reports what was written,
  // not what was asked for.
  std::printf("fvtool: %s: %zu bytes, %s %s, %s image\n", Shown(output).c_str(), file.size(),
              std::string(fv::FileTypeName(file[fv::file_header::Type])).c_str(),
              support::FormatGuid(*support::GuidAt(file, fv::file_header::Name)).c_str(),
              options.te ? "TE" : "PE32");
  return cli::ExitOk;
}

Expected<int> MakeVolume(const std::vector<std::string> &inputs, const VolumeOptions &options, const std::string &output) {
  SUPPORT_TRY(support::CheckWritableFile(output));  // as for an FFS file
  fv::VolumeSpec spec;
  SUPPORT_TRY_ASSIGN(const uint64_t address, Number("--address", options.address, UINT32_MAX));
  spec.address = uint32_t(address);
  SUPPORT_TRY_ASSIGN(const uint64_t blockSize, Number("--block-size", options.blockSize, UINT32_MAX));
  spec.blockSize = uint32_t(blockSize);
  // Without a size the spec keeps its default.
  if (!options.size.empty()) {
    SUPPORT_TRY_ASSIGN(spec.size, Number("--size", options.size, UINT32_MAX));
  }
  spec.erasePolarity = options.erasePolarity != 0;
  spec.rebase = !options.noRebase;
  std::vector<std::vector<uint8_t>> files;
  for (const std::string &input : inputs) {
    SUPPORT_TRY_ASSIGN(const auto parsed, ParseInput(input));
    const auto &[path, fileOptions] = parsed;
    SUPPORT_TRY_ASSIGN(std::vector<uint8_t> bytes, ReadInput(path));
    // An image needs options, since its FFS file has yet to be built and named. Anything else must
    // come without them and goes into the volume as it stands.
    if (IsImage(bytes)) {
      if (!fileOptions) return Fail(support::Quote(path, 120) + " is an image: give its file as PATH,guid=GUID[,...]");
      // From here bytes holds the FFS file in place of the image, so files gets the same kind of
      // entry from both branches.
      SUPPORT_TRY_ASSIGN(bytes, FfsOfImage(path, std::move(bytes), *fileOptions));
    } else if (fileOptions) {
      return Fail(support::Quote(path, 120) + " is not a PE32 image: KEY=VALUE options describe an image's file");
    }
    files.push_back(std::move(bytes));
  }
  SUPPORT_TRY_ASSIGN(const std::vector<uint8_t> volume, fv::BuildVolume(spec, files));
  // The new volume is read back before it is written: one that cannot be parsed leaves the output
  // unwritten. The parsed form also supplies the file count and free space printed below.
  SUPPORT_TRY_ASSIGN(const fv::Volume parsed, fv::ReadVolume(volume, spec.address));
  SUPPORT_TRY(WriteOutput(output, volume));
  std::printf("fvtool: %s: %zu bytes at %s, %zu files, %u bytes free\n", Shown(output).c_str(), volume.size(),
              support::Hex32(spec.address).c_str(), parsed.files.size(), parsed.freeSize);
  return cli::ExitOk;
}

Expected<int> List(const std::string &path, const std::string &addressText) {
  SUPPORT_TRY_ASSIGN(const uint64_t address, Number("--address", addressText, UINT32_MAX));
  SUPPORT_TRY_ASSIGN(const std::vector<uint8_t> bytes, ReadInput(path));
  std::string listing;
  std::vector<std::string> problems;
  const std::string name = support::Quote(path, 120);
  // The volume signature decides; all other input is tried as a single FFS file, so the error
  // there has to cover both possibilities.
  if (IsVolume(bytes)) {
    auto volume = fv::ReadVolume(bytes, uint32_t(address));
    if (!volume) return Fail(name + ": " + volume.error());
    listing = fv::Listing(*volume);
    problems = fv::Problems(*volume);
  } else {
    auto file = fv::ReadFfsFile(bytes, uint32_t(address));
    if (!file) return Fail(name + ": neither a volume (no _FVH signature) nor an FFS file: " + file.error());
    listing = fv::Listing(*file);
    problems = fv::Problems(*file);
  }
  std::fputs(listing.c_str(), stdout);
  // Flushed so that the listing comes before the problems when stdout and stderr go to the same
  // place.
  std::fflush(stdout);
  for (const std::string &problem : problems) std::fprintf(stderr, "fvtool: %s: %s\n", Shown(path).c_str(), problem.c_str());
  // Problems do not hold back the listing; they show in the exit status, which scripts can test.
  return problems.empty() ? cli::ExitOk : cli::ExitFinding;
}

}  // namespace fvtool
