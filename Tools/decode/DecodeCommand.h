// The decode command, shared by `peisim decode` and the decode-only
// `peisim-decode`: captures from files, standard input, a serial device or
// a TCP stream, decoded line by line as they arrive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Tools/CommandLine/CommandLine.h"

namespace decode {

struct DecodeOptions {
  std::vector<std::string> files;  // "-" is standard input
  std::string serial;              // a serial device
  unsigned baud = 115200;
  std::string tcp;  // HOST:PORT
  bool json = false;
  bool recordsOnly = false;
  bool strict = false;
  bool summary = false;  // a JSON summary object ends the JSON lines
  std::string image;  // PE32 image whose strings pointers may name
  std::string imageBase;
};

// Adds the command's options and arguments to app (the decode subcommand or
// the whole program), and the exit statuses and examples of its help, which
// name the command as command ("peisim decode").
void AddDecodeOptions(cli::Command &app, DecodeOptions &options, const std::string &command);

// Decodes every source the options name. Records go to stdout (text, or
// one JSON object a line), other lines too unless recordsOnly; malformed
// lines and the closing summary go to stderr as "PROGRAM: ...". Returns the
// exit status; bad input (a source that cannot be opened, a bad value, and
// under strict the first malformed record) is reported as BadInput does,
// the malformed record's object naming its line too: status 2.
int RunDecode(const DecodeOptions &options, const std::string &program);

// Bad input to decode: "PROGRAM: message" on one line on stderr and, with
// json, one JSON error object on one line on stdout, the last of the
// stream: {"error": message} and the "source" it concerns, where one does
// ("stdin" for "-"). Returns the bad-input status.
int BadInput(const std::string &program, const std::string &message, bool json, const std::string &source = "");

}  // namespace decode
