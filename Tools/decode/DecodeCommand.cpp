#include "DecodeCommand.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "Decoder/Capture.h"
#include "Decoder/Decode.h"
#include "PeImage/PeImage.h"
#include "Sources.h"
#include "Support/HexText.h"
#include "Support/Text.h"

namespace decode {
namespace {

using support::Expected;
using support::Fail;

// The image as it runs in place at a load base: what pointers into it name.
class ImageMemory final : public support::GuestMemory {
 public:
  ImageMemory(std::vector<uint8_t> bytes, uint32_t base) : bytes_(std::move(bytes)), base_(base) {}
  bool Read(support::GuestAddress address, void *out, uint32_t size) const override {
    const uint64_t offset = uint64_t(address) - base_;
    if (address < base_ || offset + size > bytes_.size()) return false;
    std::copy_n(bytes_.begin() + long(offset), size, static_cast<uint8_t *>(out));
    return true;
  }
  bool Write(support::GuestAddress, const void *, uint32_t) override { return false; }

 private:
  std::vector<uint8_t> bytes_;
  uint32_t base_;
};

Expected<std::unique_ptr<ImageMemory>> LoadImageMemory(const DecodeOptions &options) {
  SUPPORT_TRY_ASSIGN(const pe::Image image, pe::Load(options.image));
  uint32_t base = image.imageBase;
  if (!options.imageBase.empty()) {
    const auto parsed = support::ParseHex32(options.imageBase);
    if (!parsed) return Fail("--image-base " + support::Quote(options.imageBase) + ": expected a 32-bit hex address");
    base = *parsed;
  }
  if (uint64_t(base) + image.sizeOfImage > (uint64_t(1) << 32)) {
    return Fail("--image-base " + support::Hex32(base) + ": the image does not fit below 4 GiB there");
  }
  return std::make_unique<ImageMemory>(pe::InPlace(image, base), base);
}

// Malformed lines shown of each capture; the rest are counted in one line
// at its end, so that no capture can flood the terminal.
constexpr size_t MaxMalformedLinesShown = 100;

// Prints each line of a capture as it is read, and counts them.
class Printer {
 public:
  Printer(const DecodeOptions &options, const std::string &program, decoder::GuestView view)
      : options_(options), program_(program), view_(view) {}

  // False when decoding must stop (a malformed record under --strict).
  bool Print(const std::string &source, const decoder::CaptureLine &line) {
    using Kind = decoder::CaptureLine::Kind;
    switch (line.kind) {
      case Kind::Record: {
        ++records_;
        const decoder::CapturedRecord &captured = line.record;
        std::string text = captured.text ? support::Printable(*captured.text) : decoder::Decode(captured.record, view_);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        if (options_.json) {
          Out(decoder::RecordJson(captured.record, text));
        } else {
          Out((options_.recordsOnly ? std::string() : support::Printable(line.text)) + text);
        }
        return true;
      }
      case Kind::Other:
        ++others_;
        if (!options_.json && !options_.recordsOnly) Out(support::Printable(line.text));
        return true;
      case Kind::Malformed:
        ++malformed_;
        if (!options_.strict && shownOfCapture_ == MaxMalformedLinesShown) {
          ++hiddenOfCapture_;
          return true;
        }
        const std::string where = Where(source) + ":" + std::to_string(line.number) + ": " +
                                  support::Printable(line.text, support::LineBreaks::Escape);
        if (options_.strict) {
          failure_ = where + " (--strict)";
          return false;
        }
        ++shownOfCapture_;
        std::fprintf(stderr, "%s: %s\n", program_.c_str(), where.c_str());
        return true;
    }
    return true;
  }

  const std::optional<std::string> &failure() const { return failure_; }

  // The end of one capture: how many of its malformed lines were not shown.
  void EndCapture(const std::string &source) {
    if (hiddenOfCapture_ > 0) {
      std::fprintf(stderr, "%s: %s: %zu more malformed lines not shown\n", program_.c_str(),
                   Where(source).c_str(), hiddenOfCapture_);
    }
    shownOfCapture_ = hiddenOfCapture_ = 0;
  }

  void Summary() const {
    std::fprintf(stderr, "%s: %zu record%s, %zu malformed, %zu other line%s\n", program_.c_str(), records_,
                 records_ == 1 ? "" : "s", malformed_, others_, others_ == 1 ? "" : "s");
  }

 private:
  static std::string Where(const std::string &source) { return source == "-" ? "stdin" : source; }
  static void Out(const std::string &line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  }

  const DecodeOptions &options_;
  const std::string &program_;
  decoder::GuestView view_;
  size_t records_ = 0, malformed_ = 0, others_ = 0;
  size_t shownOfCapture_ = 0, hiddenOfCapture_ = 0;
  std::optional<std::string> failure_;
};

}  // namespace

std::optional<int> ParseCommandLine(CLI::App &app, int argc, char **argv,
                                    const std::function<int(std::string)> &badInput) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::CallForAllHelp &) {
    std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), stdout);
    return 0;
  } catch (const CLI::CallForVersion &) {
    std::printf("%s\n", app.version().c_str());
    return 0;
  } catch (const CLI::ParseError &error) {
    constexpr size_t MaxParserMessage = 240;
    return badInput(support::OneLine(error.what(), MaxParserMessage) + " (see " + app.get_name() + " --help)");
  }
  return std::nullopt;
}

void AddDecodeOptions(CLI::App &app, DecodeOptions &options) {
  app.add_option("FILE", options.files, "capture files; - reads standard input");
  auto *serial = app.add_option("--serial", options.serial, "read a serial device (raw, 8N1) as records arrive");
  app.add_option("--baud", options.baud, "the serial device's speed")->capture_default_str()->needs(serial);
  auto *tcp = app.add_option("--tcp", options.tcp, "read a TCP stream at HOST:PORT, e.g. an emulator's serial port");
  tcp->excludes(serial);
  app.add_flag("--json", options.json, "one JSON object a record a line (other lines left out)");
  app.add_flag("--records-only", options.recordsOnly, "print records only, without the other lines");
  app.add_flag("--strict", options.strict, "a malformed record is bad input (exit 2)");
  auto *image = app.add_option("--image", options.image, "PE32 image whose strings and GUIDs pointers may name");
  app.add_option("--image-base", options.imageBase, "address the image was loaded at (its own ImageBase)")
      ->needs(image);
}

Expected<int> RunDecode(const DecodeOptions &options, const std::string &program) {
  const int kinds = int(!options.files.empty()) + int(!options.serial.empty()) + int(!options.tcp.empty());
  if (kinds != 1) return Fail("decode reads FILE..., --serial DEVICE or --tcp HOST:PORT, one kind of source");
  for (const std::string &file : options.files) SUPPORT_TRY(CheckFileSource(file));
  std::unique_ptr<ImageMemory> image;
  if (!options.image.empty()) {
    SUPPORT_TRY_ASSIGN(image, LoadImageMemory(options));
  }
  // Lines leave as soon as they are decoded, for a live source.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Printer printer(options, program, image ? decoder::GuestView{image.get(), decoder::GuestView::Extent::Part} : decoder::GuestView{});

  const auto decodeFrom = [&](const std::string &source, const auto &read) -> support::Done {
    bool stopped = false;
    decoder::CaptureReader reader([&](decoder::CaptureLine line) {
      stopped = stopped || !printer.Print(source, line);
    });
    SUPPORT_TRY(read([&](std::string_view bytes) {
      reader.Feed(bytes);
      return !stopped;
    }));
    if (!stopped) reader.Finish();
    if (printer.failure()) return Fail(*printer.failure());
    printer.EndCapture(source);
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
    }
  }
  printer.Summary();
  return 0;
}

}  // namespace decode
