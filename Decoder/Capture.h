// Status codes read back from a capture: a console log in which a listener
// printed each record as one line after a marker, the JSON that peisim
// prints, one JSON object a line, or bare hex records: lines of hex fields
// alone, TYPE VALUE DATA, with no marker, instance or caller id.
// A capture is read as it arrives, line by line; a line that cannot be read
// is reported and skipped, never the end of the capture.
//
// The console form, one record a line, anywhere in the line:
//
//   @SC: TYPE VALUE INSTANCE CALLER-ID DATA
//
// TYPE, VALUE and INSTANCE in hex (a listener writes 8 digits; 1 to 8, with
// or without 0x, are read); CALLER-ID in the 8-4-4-4-12 form, or "-" for
// none; DATA the hex of the whole status-code data as ReportStatusCode
// received it (the 20-byte EFI_STATUS_CODE_DATA header, then the extended
// data), or "-" for none. Fields are separated by blanks; DATA may hold
// blanks too. Text before the marker (a timestamp, a prompt) is kept as the
// record's prefix. A record whose DATA does not hold exactly HeaderSize +
// Size bytes was damaged on the way and is malformed.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Support/StatusCodeRecord.h"

namespace decoder {

using support::StatusCodeRecord;

inline constexpr std::string_view ConsoleMarker = "@SC:";

// Longest line read; the rest of a longer one is skipped. The console and
// JSON lines of the largest status code (HeaderSize and Size both 0xFFFF)
// fit, its JSON line with the text of its data as well.
inline constexpr size_t MaxCaptureLineBytes = 1 << 20;
// Largest JSON document (peisim --json output) held until it closes.
inline constexpr size_t MaxCaptureDocumentBytes = 64 << 20;

struct CapturedRecord {
  StatusCodeRecord record;
  // The text a JSON capture carries, rendered live while the record's
  // pointers could still be followed.
  std::optional<std::string> text;
  // The mask a debug message passed, where the capture says (peisim's JSON).
  std::optional<uint32_t> mask;
};

// What one line of a capture holds.
struct CaptureLine {
  enum class Kind { Record, Other, Malformed };
  Kind kind = Kind::Other;
  size_t number = 0;  // from 1; for a JSON document, the line it starts on
  // Other: the line as it came, without its line end. Malformed: what is
  // wrong with it. Record: the text in front of a console record.
  std::string text;
  CapturedRecord record;  // Record only
};

// Reads a capture as its bytes arrive, in pieces of any size, and hands
// every line to the sink as soon as it is complete. Lines end at a line
// feed; a carriage return before it is dropped. Each line is read for what
// it holds itself: a JSON object that closes on the line, a console record,
// a bare hex record, other text.
//
// The one exception is peisim's JSON document, a JSON object over several
// lines: when the first line with text opens an object that does not close
// on it, the lines are held for as long as each goes on with that JSON
// text. When the object closes, its "status_codes" are handed on, each as a
// record or, when malformed, with the field that is wrong; when a line
// cannot go on with it (it is no JSON after all: a banner, a record cut
// off), or the lines held pass MaxCaptureDocumentBytes, every line held is
// read on its own, as if none had been held.
class CaptureReader {
 public:
  using Sink = std::function<void(CaptureLine)>;
  explicit CaptureReader(Sink sink);
  ~CaptureReader();
  CaptureReader(const CaptureReader &) = delete;
  CaptureReader &operator=(const CaptureReader &) = delete;

  void Feed(std::string_view bytes);
  // The end of the capture: the last line even without a line end, and a
  // document still held, read as far as it goes.
  void Finish();
  // Lines read so far (the last one, after Finish, even without a line end).
  size_t LinesRead() const { return lineNumber_; }

 private:
  struct Document;
  void Line(std::string_view line);
  // One line read for what it holds; openDocument when it may open one.
  void Decide(std::string_view line, size_t number, bool openDocument);
  void ReleaseDocument();
  void EndDocument();

  Sink sink_;
  std::string line_;
  size_t lineNumber_ = 0;
  bool overlong_ = false;  // the current line passed the limit; skipped to its end
  bool sawText_ = false;   // a line with text has been read
  std::unique_ptr<Document> document_;  // the lines of a document, while held
};

// The whole capture at once.
std::vector<CaptureLine> ReadCapture(std::string_view text);

// The console form of a record, as a listener prints it: marker, fields,
// no line end.
std::string ConsoleLine(const StatusCodeRecord &record);

// What a record object tells beside the record itself.
struct RecordContext {
  // The mask a debug message passed (the one DebugPrint read), when known.
  std::optional<uint32_t> mask;
  // Where a capture held the record: the source's name, its line (for a
  // JSON document, the line the document starts on) and the text in front
  // of a console record's marker.
  struct Place {
    std::string source;
    size_t line = 0;
    std::string prefix;
  };
  std::optional<Place> capture;
};

// One JSON object on one line with the fields of a status code in peisim's
// JSON: type, value, instance, caller_id, data_type, size, data, text; and
// raw_data, the whole data in hex, where the 20-byte header that data_type
// and size stand for would not give its bytes back. Then what the record
// holds: kind; a debug message's level, mask and format; an assertion's
// file, line and expression; truncated for either; and source, source_line
// and prefix for a record of a capture.
std::string RecordJson(const StatusCodeRecord &record, std::string_view text, const RecordContext &context = {});

}  // namespace decoder
