// Prints every record of a capture file decoded, one a line.
#include <fstream>
#include <iostream>
#include <sstream>

#include "Decoder/Capture.h"
#include "Decoder/Decode.h"

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  std::ifstream file(argv[1], std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  for (const decoder::CaptureLine &line : decoder::ReadCapture(text.str())) {
    if (line.kind == decoder::CaptureLine::Kind::Record) std::cout << decoder::Decode(line.record.record) << "\n";
  }
  return 0;
}
