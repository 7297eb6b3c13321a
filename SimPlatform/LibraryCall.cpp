/*
 * Describes calls of the image's library routines and lowers them to the 32-bit argument words the
 * guest takes. PrintCall and AssertCall only fill in a LibraryCall; platform memory stays
 * untouched until PlaceCall, which copies each string in through the Foundation and passes its
 * guest address as a word.
 */
#include "SimPlatform/LibraryCall.h"

#include <utility>

#include "Support/Utf16.h"

namespace sim {

LibraryCall PrintCall(uint32_t level, std::optional<std::string> format, std::vector<GuestArgument> arguments) {
  LibraryCall call;
  call.routine = Routine::DebugPrint;
  call.level = level;
  call.text = std::move(format);
  call.arguments = std::move(arguments);
  return call;
}

LibraryCall AssertCall(std::string file, uint32_t line, std::string expression) {
  LibraryCall call;
  call.routine = Routine::DebugAssert;
  call.text = std::move(file);
  call.line = line;
  call.expression = std::move(expression);
  return call;
}

GuestAddress PlaceString(Foundation &platform, const std::string &text) {
  // With its NUL, straight from the string: a string past AsciiStrLen's
  // limit is a megabyte.
  return platform.Place({reinterpret_cast<const uint8_t *>(text.c_str()), text.size() + 1});
}

support::Expected<std::vector<uint32_t>> PlaceCall(Foundation &platform, const LibraryCall &call) {
  const auto noRoom = [] { return support::Fail("the call's strings do not fit in the platform's memory"); };
  GuestAddress text = 0;
  // Without text the address stays 0 and goes to the guest as a null pointer; only a string that
  // is present can run out of room. An empty one still takes a byte, its NUL.
  if (call.text && (text = PlaceString(platform, *call.text)) == 0) return noRoom();
  if (call.routine == Routine::DebugAssert) {
    const GuestAddress expression = PlaceString(platform, call.expression);
    if (expression == 0) return noRoom();
    return std::vector<uint32_t>{text, call.line, expression};
  }
  // The two fixed arguments lead and the variable ones follow in list order: a U32 and then a U64
  // make five words in all.
  std::vector<uint32_t> words{call.level, text};
  for (const GuestArgument &argument : call.arguments) {
    switch (argument.kind) {
      case GuestArgument::Kind::U32:
      case GuestArgument::Kind::Pointer:
        words.push_back(uint32_t(argument.number));
        break;
      case GuestArgument::Kind::U64:  // low half first, as cdecl pushes it
        // 0x1122334455667788 becomes 0x55667788, then 0x11223344.
        words.push_back(uint32_t(argument.number));
        words.push_back(uint32_t(argument.number >> 32));
        break;
      case GuestArgument::Kind::AsciiString:
      case GuestArgument::Kind::Utf16String: {
        const GuestAddress at =
            argument.kind == GuestArgument::Kind::AsciiString
                ? PlaceString(platform, argument.text)
                : platform.Place(support::Utf16StringBytes(support::Utf8ToUtf16(argument.text)));
        if (at == 0) return noRoom();
        words.push_back(at);
        break;
      }
    }
  }
  return words;
}

}  // namespace sim
