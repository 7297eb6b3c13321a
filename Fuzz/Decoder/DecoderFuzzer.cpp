// Feeds arbitrary bytes to the decoder. The first byte chooses: with bit 7
// set, the rest is capture text for ParseCapture (and the codes it yields
// are decoded); else the rest is a status code's data, its type and value
// (and, for the two record kinds, a well-formed data header) picked by the
// first byte, decoded with bit 6 against a guest memory that holds the input
// itself at 0x1000, or without memory as a capture is.
//
// Every debug message and assertion decoded, from a capture or not, is
// compared with the text an independent model of the listener predicts for
// its record, so that a conversion read with the wrong argument size, flag
// or mark is a finding and not only a crash. A capture is read whole and in
// pieces of a size the first byte picks, which must read the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "Decoder/Capture.h"
#include "Decoder/Decode.h"
#include "Fuzz/Common/ListenerModel.h"
#include "Support/EfiStatus.h"

namespace {

// Guest memory holding the input's bytes at a fixed address, unreadable
// everywhere else, so that pointers in a record can land inside or outside.
class InputMemory : public support::GuestMemory {
 public:
  static constexpr support::GuestAddress Base = 0x1000;

  InputMemory(const uint8_t *bytes, size_t size) : bytes_(bytes), size_(size) {}

  bool Read(support::GuestAddress address, void *out, uint32_t size) const override {
    if (address < Base || uint64_t(address) - Base + size > size_) {
      return false;
    }
    auto *to = static_cast<uint8_t *>(out);
    for (uint32_t i = 0; i < size; ++i) {
      to[i] = bytes_[address - Base + i];
    }
    return true;
  }
  bool Write(support::GuestAddress, const void *, uint32_t) override { return false; }

 private:
  const uint8_t *bytes_;
  size_t size_;
};

uint32_t Read32(const uint8_t *bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// Type and value of the two record kinds, and of a code that is neither, so
// that every rendering is reached without the fuzzer having to find them.
struct Kind {
  uint32_t type;
  uint32_t value;
  const support::Guid *dataType;  // header to put in front, or none
};
constexpr support::Guid NoGuid{};
const Kind Kinds[] = {
    {0x90000002, 0x03050007, &support::StatusCodeSpecificDataGuid},
    {0x00000003, 0x03050000, &support::StatusCodeDataTypeDebugGuid},
    {0x90000002, 0x03050007, nullptr},
    {0x00000003, 0x03050000, nullptr},
    {0x00000001, 0x00010002, &NoGuid},
};

// Decodes code (with memory, when given) and aborts, printing both texts,
// where a debug message or an assertion is not the one the model predicts.
void DecodeAsPredicted(const support::StatusCodeRecord &code, const support::GuestMemory *memory) {
  const std::string decoded = decoder::Decode(code, memory);
  const auto predicted = fuzzing::PredictListenerText(code, memory);
  if (predicted && decoded != *predicted) {
    fprintf(stderr, "decoder oracle: the record decodes as\n  %s\nwhere the listener gives\n  %s\n", decoded.c_str(),
            predicted->c_str());
    abort();
  }
}

bool SameLine(const decoder::CaptureLine &a, const decoder::CaptureLine &b) {
  const support::StatusCodeRecord &x = a.record.record, &y = b.record.record;
  return a.kind == b.kind && a.number == b.number && a.text == b.text && a.record.text == b.record.text &&
         x.type == y.type && x.value == y.value && x.instance == y.instance && x.callerId == y.callerId &&
         x.data == y.data && x.unreadable == y.unreadable;
}

// A capture that arrives in pieces of pieceSize bytes reads as it does
// whole: no line's reading may hang on where the stream was cut.
void RequireSameInPieces(std::string_view text, size_t pieceSize, const std::vector<decoder::CaptureLine> &whole) {
  std::vector<decoder::CaptureLine> pieces;
  decoder::CaptureReader reader([&](decoder::CaptureLine line) { pieces.push_back(std::move(line)); });
  for (size_t at = 0; at < text.size(); at += pieceSize) reader.Feed(text.substr(at, pieceSize));
  reader.Finish();
  if (pieces.size() != whole.size() || !std::equal(pieces.begin(), pieces.end(), whole.begin(), SameLine)) {
    fprintf(stderr, "decoder oracle: the capture in pieces of %zu bytes reads as %zu lines, whole as %zu\n", pieceSize,
            pieces.size(), whole.size());
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
  if (size < 1) {
    return 0;
  }
  uint8_t control = input[0];
  const uint8_t *rest = input + 1;
  size_t restSize = size - 1;

  if (control & 0x80) {
    std::string_view text(reinterpret_cast<const char *>(rest), restSize);
    (void)support::ParseEfiStatus(text);
    (void)support::ParseGuid(text);
    const std::vector<decoder::CaptureLine> whole = decoder::ReadCapture(text);
    for (const decoder::CaptureLine &line : whole) {
      DecodeAsPredicted(line.record.record, nullptr);
    }
    RequireSameInPieces(text, 1 + (control & 0x3F), whole);
    return 0;
  }

  support::StatusCodeRecord code;
  size_t kindIndex = control % (std::size(Kinds) + 1);
  if (kindIndex < std::size(Kinds)) {
    code.type = Kinds[kindIndex].type;
    code.value = Kinds[kindIndex].value;
  } else if (restSize >= 8) {
    code.type = Read32(rest);
    code.value = Read32(rest + 4);
    rest += 8;
    restSize -= 8;
  }
  if (kindIndex < std::size(Kinds) && Kinds[kindIndex].dataType != nullptr && restSize >= 2) {
    // A well-formed header whose Size comes from the input, followed by the
    // rest of the input as extended data.
    const support::Guid &type = *Kinds[kindIndex].dataType;
    code.data = {20, 0, rest[0], rest[1]};
    code.data.insert(code.data.end(), type.begin(), type.end());
    rest += 2;
    restSize -= 2;
  }
  code.data.insert(code.data.end(), rest, rest + restSize);

  InputMemory memory(input, size);
  bool live = control & 0x40;
  DecodeAsPredicted(code, live ? &memory : nullptr);
  return 0;
}
