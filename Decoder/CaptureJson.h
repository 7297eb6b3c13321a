// The JSON forms of a capture, for Capture.cpp: the status codes a JSON
// object holds (peisim's document or one record), read without building the
// document in memory, and the scan that follows a document over the lines it
// spans as they arrive.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Decoder/Capture.h"

namespace decoder {

// Malformed and Record lines of a capture, as the reader hands them on.
CaptureLine MalformedLine(size_t number, std::string what);
CaptureLine RecordLine(size_t number, CapturedRecord record, std::string prefix = {});

// What ReadJsonObject found.
struct JsonObjectRead {
  // The object is a document ("status_codes") or a record ("type"): each of
  // its codes went to the sink. False for any other object, which sent
  // nothing, or for text that is not JSON before anything was sent.
  bool recognised = false;
  // The parser's error, when the text is not one JSON object.
  std::optional<std::string> error;
};

// Reads the JSON object text, found on the capture's line number, and hands
// each status code of a document to the sink as soon as its element closes
// (a record, or the field that is wrong). Memory stays within a small
// multiple of the largest element, whatever the document holds besides.
JsonObjectRead ReadJsonObject(std::string_view text, size_t number, const CaptureReader::Sink &sink);

// True when text is one JSON value and nothing else.
bool IsJson(std::string_view text);

// Follows text, as it arrives, that begins with a JSON object: whether it
// can still become one, whether the object has closed (then only blanks may
// follow), or whether it cannot be one. Strings and structure are followed
// exactly; numbers and literals only as far as telling them from text, so
// that the parser has the last word on a document that closes.
class JsonObjectScan {
 public:
  enum class State { Open, Closed, NotJson };
  void Feed(std::string_view text);
  State state() const;

 private:
  enum class Expect : unsigned char { Object, Key, KeyOrEnd, Colon, Value, ValueOrEnd, CommaOrEnd, Nothing };
  void Structural(char c);
  void Value(char c);
  void Closed();

  std::vector<bool> inObject_;  // the open containers: object (true) or array
  Expect expect_ = Expect::Object;
  bool notJson_ = false;
  bool inString_ = false;
  bool stringIsKey_ = false;
  bool escape_ = false;       // after a backslash in a string
  int hexDigitsLeft_ = 0;     // of a \u escape
  bool inNumber_ = false;
  std::string_view literalLeft_;  // the rest of true, false or null
};

}  // namespace decoder
