// The decode command, shared by `peisim decode` and the decode-only
// `peisim-decode`: captures from files, standard input, a serial device or
// a TCP stream, decoded line by line as they arrive.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "Support/Expected.h"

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
void AddDecodeOptions(CLI::App &app, DecodeOptions &options, const std::string &command);

// Decodes every source the options name. Records go to stdout (text, or
// one JSON object a line), other lines too unless recordsOnly; malformed
// lines and the closing summary go to stderr as "PROGRAM: ...". The exit
// status, or an error for bad input (a source that cannot be opened). A
// malformed record when strict ends decoding with its line on stderr and,
// with json, a JSON error object as the last line on stdout: status 2.
support::Expected<int> RunDecode(const DecodeOptions &options, const std::string &program);

}  // namespace decode
