#include "Tools/decode/DecodeCommand.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "Decoder/Capture.h"
#include "Decoder/Decode.h"
#include "PeImage/PeImage.h"
#include "Tools/decode/Sources.h"
#include "Support/HexText.h"
#include "Support/Text.h"
#include "Tools/CommandLine/CommandLine.h"

namespace decode {
namespace {

using support::Expected;
using support::Fail;

// The image as it runs in place at a load base: what pointers into it name.
// It keeps the first address a read could not follow, so that a listener
// can tell when pointers fall outside the image where it is taken to run.
class ImageMemory final : public support::GuestMemory {
 public:
  ImageMemory(pe::Image image, uint32_t base, bool baseGiven)
      : image_(std::move(image)), baseGiven_(baseGiven) {
    RunAt(base);
  }
  bool Read(support::GuestAddress address, void *out, uint32_t size) const override {
    const uint64_t offset = uint64_t(address) - base_;
    if (address < base_ || offset + size > bytes_.size()) {
      if (!missed_) missed_ = address;
      return false;
    }
    std::copy_n(bytes_.begin() + long(offset), size, static_cast<uint8_t *>(out));
    return true;
  }
  bool Write(support::GuestAddress, const void *, uint32_t) override { return false; }

  // False when the image does not fit below 4 GiB at base.
  bool RunAt(uint32_t base) {
    if (uint64_t(base) + image_.sizeOfImage > (uint64_t(1) << 32)) return false;
    base_ = base;
    bytes_ = pe::InPlace(image_, base);
    missed_.reset();
    return true;
  }
  uint32_t Base() const { return base_; }
  uint32_t ImageBase() const { return image_.imageBase; }
  // The base came from --image-base (or a "loaded at" line): it is not the
  // image's own guess.
  bool BaseKnown() const { return baseGiven_; }
  void KnowBase() { baseGiven_ = true; }
  const std::optional<uint32_t> &Missed() const { return missed_; }

 private:
  pe::Image image_;
  bool baseGiven_;
  uint32_t base_ = 0;
  std::vector<uint8_t> bytes_;
  mutable std::optional<uint32_t> missed_;
};

Expected<std::unique_ptr<ImageMemory>> LoadImageMemory(const DecodeOptions &options) {
  SUPPORT_TRY_ASSIGN(pe::Image image, pe::Load(options.image));
  uint32_t base = image.imageBase;
  if (!options.imageBase.empty()) {
    const auto parsed = support::ParseHex32(options.imageBase);
    if (!parsed) return Fail("--image-base " + support::Quote(options.imageBase) + ": expected a 32-bit hex address");
    base = *parsed;
  }
  auto memory = std::make_unique<ImageMemory>(std::move(image), base, !options.imageBase.empty());
  if (memory->Base() != base) {
    return Fail("--image-base " + support::Hex32(base) + ": the image does not fit below 4 GiB there");
  }
  return memory;
}

// The address in a line such as "PEIM DebugLevelPei loaded at 0xFFF00000":
// name (the image's file name without its extension) as a word before
// "loaded at 0x", then 1 to 8 hex digits that end the word.
std::optional<uint32_t> LoadedAt(std::string_view line, std::string_view name) {
  constexpr std::string_view Marker = "loaded at 0x";
  const size_t at = line.find(Marker);
  if (at == std::string_view::npos || name.empty()) return std::nullopt;
  const auto isWord = [](char c) { return std::isalnum(uint8_t(c)) || c == '_'; };
  bool named = false;
  for (size_t from = line.find(name); from != std::string_view::npos && from < at; from = line.find(name, from + 1)) {
    const size_t end = from + name.size();
    if ((from == 0 || !isWord(line[from - 1])) && (end >= line.size() || !isWord(line[end]))) named = true;
  }
  if (!named) return std::nullopt;
  const std::string_view digits = line.substr(at + Marker.size());
  size_t count = 0;
  while (count < digits.size() && std::isxdigit(uint8_t(digits[count]))) ++count;
  if (count == 0 || count > 8 || (count < digits.size() && isWord(digits[count]))) return std::nullopt;
  return support::ParseHex32("0x" + std::string(digits.substr(0, count)));
}

// How a source is named in messages: standard input as "stdin".
std::string SourceName(const std::string &source) { return source == "-" ? "stdin" : source; }

// The JSON error object that ends the stream, on one line: what is wrong,
// the source it concerns (when one does) and the line there (when known).
std::string ErrorJson(const std::string &what, const std::string &source, std::optional<size_t> line) {
  nlohmann::json error{{"error", what}};
  if (!source.empty()) error["source"] = support::Printable(SourceName(source));
  if (line) error["line"] = *line;
  return error.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void Out(const std::string &line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

// Malformed lines shown of each capture; the rest are counted in one line
// at its end, so that no capture can flood the terminal.
constexpr size_t MaxMalformedLinesShown = 100;

// Prints each line of a capture as it is read, and counts them.
class Printer {
 public:
  Printer(const DecodeOptions &options, const std::string &program, ImageMemory *image)
      : options_(options),
        program_(program),
        image_(image),
        view_(image ? decoder::GuestView{image, decoder::GuestView::Extent::Part} : decoder::GuestView{}),
        imageName_(std::filesystem::path(options.image).stem().string()) {}

  // False when decoding must stop (a malformed record under --strict).
  bool Print(const std::string &source, const decoder::CaptureLine &line) {
    using Kind = decoder::CaptureLine::Kind;
    switch (line.kind) {
      case Kind::Record: {
        ++records_;
        const decoder::CapturedRecord &captured = line.record;
        ++kinds_[size_t(decoder::KindOf(captured.record))];
        std::string text = captured.text ? support::Printable(*captured.text) : decoder::Decode(captured.record, view_);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        if (options_.json) {
          const decoder::RecordContext context{captured.mask,
                                               decoder::RecordContext::Place{SourceName(source), line.number, line.text}};
          Out(decoder::RecordJson(captured.record, text, context));
        } else {
          Out((options_.recordsOnly ? std::string() : support::Printable(line.text)) + text);
        }
        HintAtTheBase();
        return true;
      }
      case Kind::Other:
        ++others_;
        LearnTheBase(source, line);
        if (!options_.json && !options_.recordsOnly) Out(support::Printable(line.text));
        return true;
      case Kind::Malformed:
        ++malformed_;
        if (!options_.strict && shownOfCapture_ == MaxMalformedLinesShown) {
          ++hiddenOfCapture_;
          return true;
        }
        const std::string what = support::Printable(line.text, support::LineBreaks::Escape);
        const std::string where = SourceName(source) + ":" + std::to_string(line.number) + ": " + what;
        if (options_.strict) {
          Refuse(source, line.number, what, where + " (--strict)");
          return false;
        }
        ++shownOfCapture_;
        std::fprintf(stderr, "%s: %s\n", program_.c_str(), where.c_str());
        return true;
    }
    return true;
  }

  // A malformed record ended decoding under --strict.
  bool refused() const { return refused_; }

  // The end of one capture: how many of its malformed lines were not shown.
  void EndCapture(const std::string &source) {
    if (hiddenOfCapture_ > 0) {
      std::fprintf(stderr, "%s: %s: %zu more malformed lines not shown\n", program_.c_str(),
                   SourceName(source).c_str(), hiddenOfCapture_);
    }
    shownOfCapture_ = hiddenOfCapture_ = 0;
  }

  // Lines a capture held, read to its end or to where decoding stopped.
  void Read(size_t lines) { lines_ += lines; }

  // The closing counts: the JSON summary object on stdout when asked for,
  // and the line on stderr.
  void Summary() const {
    if (options_.summary) {
      nlohmann::json kinds = nlohmann::json::object();
      for (size_t kind = 0; kind < kinds_.size(); ++kind) {
        kinds[std::string(decoder::KindName(decoder::RecordKind(kind)))] = kinds_[kind];
      }
      Out(nlohmann::json{{"summary",
                          {{"records", records_},
                           {"kinds", kinds},
                           {"malformed", malformed_},
                           {"other_lines", others_},
                           {"lines", lines_}}}}
              .dump());
    }
    std::fprintf(stderr, "%s: %zu record%s, %zu malformed, %zu other line%s\n", program_.c_str(), records_,
                 records_ == 1 ? "" : "s", malformed_, others_, others_ == 1 ? "" : "s");
  }

 private:
  // The one line on stderr and, with --json, one JSON error object that
  // ends the stream: what is wrong, and where.
  void Refuse(const std::string &source, size_t number, const std::string &what, const std::string &line) {
    refused_ = true;
    if (options_.json) Out(ErrorJson(what, source, number));
    std::fprintf(stderr, "%s: %s\n", program_.c_str(), line.c_str());
  }

  // A line that says where the image was loaded moves it there, unless
  // --image-base gave the base.
  void LearnTheBase(const std::string &source, const decoder::CaptureLine &line) {
    if (image_ == nullptr || image_->BaseKnown()) return;
    const auto base = LoadedAt(line.text, imageName_);
    if (!base || !image_->RunAt(*base)) return;
    image_->KnowBase();
    std::fprintf(stderr, "%s: %s:%zu: %s runs at %s, as the capture says: its pointers are read there\n",
                 program_.c_str(), SourceName(source).c_str(), line.number, imageName_.c_str(),
                 support::Hex32(*base).c_str());
  }

  // Said once: a pointer fell outside the image at its own ImageBase, which
  // is only a guess at where it ran.
  void HintAtTheBase() {
    if (image_ == nullptr || image_->BaseKnown() || hinted_ || !image_->Missed()) return;
    hinted_ = true;
    std::fprintf(stderr,
                 "%s: pointers fall outside the image at its ImageBase %s (%s is not in it): give the address it "
                 "was loaded at with --image-base\n",
                 program_.c_str(), support::Hex32(image_->ImageBase()).c_str(),
                 support::Hex32(*image_->Missed()).c_str());
  }

  const DecodeOptions &options_;
  const std::string &program_;
  ImageMemory *image_;
  decoder::GuestView view_;
  std::string imageName_;
  bool hinted_ = false;
  size_t records_ = 0, malformed_ = 0, others_ = 0, lines_ = 0;
  std::array<size_t, 3> kinds_{};  // records by decoder::RecordKind
  size_t shownOfCapture_ = 0, hiddenOfCapture_ = 0;
  bool refused_ = false;
};

}  // namespace

void AddDecodeOptions(cli::Command &app, DecodeOptions &options, const std::string &command) {
  app.Add("FILE", options.files,
                 "capture files; - reads standard input, as does no source at all when standard input is not a "
                 "terminal");
  const cli::Option serial = app.Add("--serial", options.serial, "read a serial device (raw, 8N1) as records arrive");
  app.Add("--baud", options.baud, "the serial device's speed").ShowDefault().Needs(serial);
  cli::Option tcp = app.Add("--tcp", options.tcp, "read a TCP stream at HOST:PORT, e.g. an emulator's serial port");
  tcp.Excludes(serial);
  app.Flag("--json", options.json, "one JSON object a record a line (other lines left out)");
  app.Flag("--records-only", options.recordsOnly, "print records only, without the other lines");
  app.Flag("--strict", options.strict,
               "a malformed record is bad input: decoding stops there (exit 2; with --json the last line is a JSON "
               "error object)");
  app.Flag("--summary", options.summary,
               "with --json: end with a JSON summary object (records by kind, malformed records, other lines, lines "
               "read)");
  const cli::Option image = app.Add("--image", options.image, "PE32 image whose strings and GUIDs pointers may name");
  app.Add("--image-base", options.imageBase,
                 "address the image was loaded at (default: what a \"NAME loaded at 0x...\" line of the capture says, "
                 "else its own ImageBase)")
      .Needs(image);
  cli::Footer(app, "",
              "Bad input is a line the parser rejects, a source that cannot be opened or read, boot options given "
              "to decode, --summary without --json, and under --strict the first malformed record; with --json the "
              "last line on stdout is then one JSON error object: the error, its source and line where it has them. "
              "Without --strict a malformed record is one line on stderr, and decoding goes on.",
              {{command + " board-console.log",
                "each record decoded after the text in front of it, every other line as it came; a summary on stderr"},
               {"echo '@SC: 00000001 03101019 00000000 - -' | " + command,
                "a listener's console record, @SC: TYPE VALUE INSTANCE CALLER-ID DATA, from a pipe: STATUS "
                "type=0x00000001 value=0x03101019 instance=0 data=none"},
               {command + " --json --summary board-console.log | jq -c 'select(.kind == \"assertion\")'",
                "one JSON object a record, with its kind and fields; the counts last"},
               {command + " --image DebugLevelPei.efi --image-base 0xFFF00000 board-console.log",
                "the records' pointers (format and file strings, GUIDs) read from the image as the board loaded it"}});
}

namespace {

// The decoding itself; source names the source an error concerns, when one
// does.
Expected<int> Decode(const DecodeOptions &given, const std::string &program, std::string &source) {
  DecodeOptions options = given;
  int kinds = int(!options.files.empty()) + int(!options.serial.empty()) + int(!options.tcp.empty());
  // With no source named, a pipe or a file on standard input is the capture.
  if (kinds == 0 && ::isatty(STDIN_FILENO) == 0) {
    options.files = {"-"};
    kinds = 1;
  }
  if (kinds != 1) {
    return Fail("decode reads FILE..., --serial DEVICE or --tcp HOST:PORT, one kind of source (or standard input "
                "when it is not a terminal)");
  }
  if (options.summary && !options.json) return Fail("--summary writes a JSON object: give --json too");
  for (const std::string &file : options.files) {
    source = file;
    SUPPORT_TRY(CheckFileSource(file));
  }
  source.clear();
  std::unique_ptr<ImageMemory> image;
  if (!options.image.empty()) {
    SUPPORT_TRY_ASSIGN(image, LoadImageMemory(options));
  }
  // Lines leave as soon as they are decoded, for a live source.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Printer printer(options, program, image.get());

  const auto decodeFrom = [&](const std::string &from, const auto &read) -> support::Done {
    source = from;
    bool stopped = false;
    decoder::CaptureReader reader([&](decoder::CaptureLine line) {
      stopped = stopped || !printer.Print(from, line);
    });
    SUPPORT_TRY(read([&](std::string_view bytes) {
      reader.Feed(bytes);
      return !stopped;
    }));
    if (!stopped) reader.Finish();
    printer.Read(reader.LinesRead());
    if (!printer.refused()) printer.EndCapture(from);
    return support::Ok();
  };
  if (!options.serial.empty()) {
    SUPPORT_TRY(decodeFrom(options.serial, [&](const Consume &consume) {
      return ReadSerialSource(options.serial, options.baud, consume);
    }));
  } else if (!options.tcp.empty()) {
    SUPPORT_TRY(decodeFrom(options.tcp, [&](const Consume &consume) { return ReadTcpSource(options.tcp, consume); }));
  } else {
    for (const std::string &file : options.files) {
      SUPPORT_TRY(decodeFrom(file, [&](const Consume &consume) { return ReadFileSource(file, consume); }));
      if (printer.refused()) break;
    }
  }
  if (printer.refused()) return cli::ExitBadInput;
  printer.Summary();
  return cli::ExitOk;
}

}  // namespace

int RunDecode(const DecodeOptions &options, const std::string &program) {
  std::string source;
  const Expected<int> status = Decode(options, program, source);
  return status ? *status : BadInput(program, status.error(), options.json, source);
}

int BadInput(const std::string &program, const std::string &message, bool json, const std::string &source) {
  if (json) Out(ErrorJson(support::OneLine(message, cli::MaxMessageBytes), source, std::nullopt));
  return cli::BadInput(program, message);
}

}  // namespace decode
