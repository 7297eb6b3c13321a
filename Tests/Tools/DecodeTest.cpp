// peisim decode on real captures: the sample console log with records,
// other text and one malformed record, from a file, several files, standard
// input, a pseudo-terminal and a loopback TCP stream.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "PeImage/PeImage.h"
#include "Tests/Tools/RunPeisim.h"
#include "Tests/Common/RecordBuilder.h"

namespace {

using namespace peisimtest;

const std::string Sample = std::string(SAMPLES_DIR) + "/board-console.log";

// What the sample shows, line by line: the console text as it was, each
// record decoded after its timestamp; line 7 is the malformed record.
const std::vector<std::string> SampleShown = {
    "[    0.000112] SEC: reset vector at 0xFFFFFFF0, entering PEI",
    "[    0.001530] PEI core: dispatching 3 PEIMs",
    "[    0.001874] DEBUG(0x00000040): DebugLevelPei: EFIDebug mask 8000004f, 8 bytes",
    "[    0.002019] PEIM DebugLevelPei loaded at 0xFFF00000",
    "[    0.002203] ASSERT MdePkg/Library/PeiHobLib/HobLib(250): Hob != ((void *) 0)",
    "[    0.002377] DEBUG(0x80000000): Entry point returned EFI_NOT_FOUND; its image says <pointer 0xFFF0004E>",
    "[    0.002811] DEBUG(0x00000040): HOB list at 00104000, 2 HOBs",
    "[    0.003004] STATUS type=0x00000001 value=0x03101019 instance=0 data=none",
    "[    0.004431] DXE IPL: handing off to DXE core",
};
const std::string SampleMalformed = "DATA is 50 bytes, its header says 149";

std::string Joined(const std::vector<std::string> &lines, size_t from = 0, size_t to = SIZE_MAX) {
  std::string text;
  for (size_t i = from; i < std::min(to, lines.size()); ++i) text += lines[i] + "\n";
  return text;
}

std::vector<nlohmann::json> JsonLines(const std::string &text) {
  std::vector<nlohmann::json> objects;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) objects.push_back(nlohmann::json::parse(line));
  return objects;
}

TEST(Decode, SampleConsoleLogFromAFile) {
  const Streams result = PeisimStreams("decode " + Sample);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, Joined(SampleShown));
  EXPECT_EQ(result.err, "peisim: " + Sample + ":7: " + SampleMalformed + "\n" +
                            "peisim: 5 records, 1 malformed, 4 other lines\n");
}

TEST(Decode, RecordsOnlyAndJsonLines) {
  const Streams records = PeisimStreams("decode --records-only " + Sample);
  ASSERT_EQ(records.status, 0) << records.err;
  std::string expected;
  for (size_t i : {2u, 4u, 5u, 6u, 7u}) expected += SampleShown[i].substr(15) + "\n";
  EXPECT_EQ(records.out, expected);

  const Streams json = PeisimStreams("decode --json " + Sample);
  ASSERT_EQ(json.status, 0) << json.err;
  const std::vector<nlohmann::json> objects = JsonLines(json.out);
  ASSERT_EQ(objects.size(), 5u);
  EXPECT_EQ(objects[1]["type"], "0x90000002");
  EXPECT_EQ(objects[1]["value"], "0x03050007");
  EXPECT_EQ(objects[1]["caller_id"], "eb00db50-c654-460f-8d7a-0e444fd32b45");
  EXPECT_EQ(objects[1]["data_type"], "335984bd-e805-409a-b8f8-d27ece5ff7a6");
  EXPECT_EQ(objects[1]["size"], 84);  // 32 + "MdePkg/Library/PeiHobLib/HobLib" + NUL + the expression + NUL
  EXPECT_EQ(objects[1]["text"], "ASSERT MdePkg/Library/PeiHobLib/HobLib(250): Hob != ((void *) 0)");
  EXPECT_TRUE(objects[4]["data_type"].is_null());
  // What each record holds, from its bytes in the sample, and where the
  // sample holds it: records on lines 3, 5, 6, 8 and 9, after a timestamp.
  const size_t sourceLines[] = {3, 5, 6, 8, 9};
  for (size_t i = 0; i < objects.size(); ++i) {
    EXPECT_EQ(objects[i]["source"], Sample);
    EXPECT_EQ(objects[i]["source_line"], sourceLines[i]);
    EXPECT_EQ(objects[i]["prefix"], SampleShown[sourceLines[i] - (sourceLines[i] > 7 ? 2 : 1)].substr(0, 15));
  }
  EXPECT_EQ(objects[0]["kind"], "debug_message");
  EXPECT_EQ(objects[0]["level"], "0x00000040");
  EXPECT_EQ(objects[0]["format"], "DebugLevelPei: EFIDebug mask %08x, %d bytes\n");
  EXPECT_TRUE(objects[0]["mask"].is_null());  // a console record does not carry it
  EXPECT_EQ(objects[1]["kind"], "assertion");
  EXPECT_EQ(objects[1]["file"], "MdePkg/Library/PeiHobLib/HobLib");
  EXPECT_EQ(objects[1]["line"], 250);
  EXPECT_EQ(objects[1]["expression"], "Hob != ((void *) 0)");
  EXPECT_EQ(objects[2]["level"], "0x80000000");
  EXPECT_EQ(objects[2]["format"], "Entry point returned %r; its image says %a\n");
  EXPECT_EQ(objects[4]["kind"], "other");

  // What decode --json writes, decode reads back.
  const ScratchDir scratch;
  const std::string path = scratch / "records.jsonl";
  std::ofstream(path) << json.out;
  const Streams again = PeisimStreams("decode --records-only " + path);
  EXPECT_EQ(again.out, expected);
}

TEST(Decode, StandardInputAndSeveralFiles) {
  const std::string expectedSummary = "peisim: 5 records, 1 malformed, 4 other lines\n";
  const Streams redirected = PeisimStreams("decode -", " < " + Sample);
  EXPECT_EQ(redirected.status, 0);
  EXPECT_EQ(redirected.out, Joined(SampleShown));
  EXPECT_EQ(redirected.err, "peisim: stdin:7: " + SampleMalformed + "\n" + expectedSummary);

  const Result piped = Peisim("decode - < /dev/null 2>/dev/null; cat " + Sample + " | " + std::string(PEISIM) + " decode -", false);
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, Joined(SampleShown));

  // No source named: standard input, redirected or piped, is the capture.
  const Streams unnamed = PeisimStreams("decode", " < " + Sample);
  EXPECT_EQ(unnamed.status, 0);
  EXPECT_EQ(unnamed.out, Joined(SampleShown));
  EXPECT_EQ(unnamed.err, redirected.err);
  const Result pipedUnnamed = Peisim("decode --records-only < /dev/null 2>/dev/null; cat " + Sample + " | " +
                                         std::string(PEISIM) + " decode",
                                     false);
  EXPECT_EQ(pipedUnnamed.status, 0);
  EXPECT_EQ(pipedUnnamed.out, Joined(SampleShown));

  const Streams both = PeisimStreams("decode " + Sample + " -", " < " + Sample);
  EXPECT_EQ(both.status, 0);
  EXPECT_EQ(both.out, Joined(SampleShown) + Joined(SampleShown));
  EXPECT_EQ(both.err.substr(both.err.rfind("peisim: ")), "peisim: 10 records, 2 malformed, 8 other lines\n");

  // A bad name among several stops the command before anything is decoded.
  const Streams badSecond = PeisimStreams("decode " + Sample + " " + Sample + ".missing");
  EXPECT_EQ(badSecond.status, 2);
  EXPECT_EQ(badSecond.out, "");
  EXPECT_EQ(badSecond.err.rfind("peisim: capture: cannot open ", 0), 0u) << badSecond.err;
  EXPECT_EQ(std::count(badSecond.err.begin(), badSecond.err.end(), '\n'), 1) << badSecond.err;
}

TEST(Decode, StrictStopsAtTheFirstMalformedRecord) {
  const Streams result = PeisimStreams("decode --strict " + Sample);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, Joined(SampleShown, 0, 6));
  EXPECT_EQ(result.err, "peisim: " + Sample + ":7: " + SampleMalformed + " (--strict)\n");

  // In JSON the stream ends with one error object on one line: the records
  // of lines 3, 5 and 6, then what is wrong with line 7.
  for (const std::string &command : {std::string("decode --json --strict --summary "), std::string("--json decode --strict ")}) {
    const Streams json = PeisimStreams(command + Sample);
    EXPECT_EQ(json.status, 2) << command;
    const std::vector<nlohmann::json> objects = JsonLines(json.out);
    ASSERT_EQ(objects.size(), 4u) << json.out;
    EXPECT_EQ(objects[2]["source_line"], 6);
    EXPECT_EQ(objects[3], (nlohmann::json{{"error", SampleMalformed}, {"source", Sample}, {"line", 7}})) << command;
    EXPECT_EQ(json.err, result.err) << command;
  }
}

// --summary ends the JSON lines with the counts: records by kind, the
// malformed ones, the other lines and every line read.
TEST(Decode, SummaryEndsTheJsonLines) {
  const Streams one = PeisimStreams("decode --json --summary " + Sample);
  ASSERT_EQ(one.status, 0) << one.err;
  const std::vector<nlohmann::json> objects = JsonLines(one.out);
  ASSERT_EQ(objects.size(), 6u) << one.out;
  const nlohmann::json expected = {
      {"summary",
       {{"records", 5},
        {"kinds", {{"debug_message", 3}, {"assertion", 1}, {"other", 1}}},
        {"malformed", 1},
        {"other_lines", 4},
        {"lines", 10}}}};
  EXPECT_EQ(objects.back(), expected);

  // Two captures count together; standard input is one of them.
  const Streams two = PeisimStreams("decode --json --summary " + Sample + " -", " < " + Sample);
  ASSERT_EQ(two.status, 0) << two.err;
  const nlohmann::json summary = JsonLines(two.out).back()["summary"];
  EXPECT_EQ(summary["records"], 10);
  EXPECT_EQ(summary["lines"], 20);
  EXPECT_EQ(JsonLines(two.out)[5]["source"], "stdin");

  const Streams text = PeisimStreams("decode --summary " + Sample);
  EXPECT_EQ(text.status, 2);
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err, "peisim: --summary writes a JSON object: give --json too\n");
}

TEST(Decode, ImageGivesTheStringsPointersName) {
  // A debug record whose %a points at the export name "DebugAssert" in the
  // image as loaded at 0xfff00000, and whose second %a points elsewhere.
  constexpr uint32_t Base = 0xfff00000;
  auto image = pe::Load(DEBUG_LEVEL_PEI_IMAGE);
  ASSERT_TRUE(image.ok()) << image.error();
  const std::vector<uint8_t> loaded = pe::InPlace(*image, Base);
  const std::string name("DebugAssert\0", 12);
  const auto at = std::search(loaded.begin(), loaded.end(), name.begin(), name.end());
  ASSERT_NE(at, loaded.end());
  const uint32_t address = Base + uint32_t(at - loaded.begin());
  const auto code = decoder_test::DebugMessage(
      0x40, "%a|%a", decoder_test::Arguments().U32(address).U32(0x00070000));
  std::string hex;
  for (uint8_t byte : code.data) hex += "0123456789abcdef"[byte >> 4], hex += "0123456789abcdef"[byte & 0xF];
  const ScratchDir scratch;
  const std::string path = scratch / "image-pointers.log";
  std::ofstream(path) << "@SC: 3 03050000 0 - " << hex << "\n";

  const Streams withImage = PeisimStreams("decode --image " + std::string(DEBUG_LEVEL_PEI_IMAGE) +
                                          " --image-base 0xfff00000 " + path);
  ASSERT_EQ(withImage.status, 0) << withImage.err;
  EXPECT_EQ(withImage.out, "DEBUG(0x00000040): DebugAssert|<pointer 0x00070000>\n");

  // The sample's %a names the text of the image's DOS stub, at offset 0x4e.
  const Streams sample = PeisimStreams("decode --records-only --image " + std::string(DEBUG_LEVEL_PEI_IMAGE) +
                                       " --image-base 0xfff00000 " + Sample);
  EXPECT_NE(sample.out.find("its image says This program cannot be run in DOS mode.$\n"), std::string::npos)
      << sample.out;

  EXPECT_EQ(PeisimStreams("decode --image-base 0x1000 " + path).status, 2);
  EXPECT_EQ(PeisimStreams("decode --image " + scratch.Path() + " " + path).status, 2);
}

// Without --image-base, the capture's "DebugLevelPei loaded at 0x..." line
// places the image; a capture that says nothing gets one line on stderr
// when pointers fall outside the image at its own ImageBase.
TEST(Decode, ImageBaseFromTheCaptureOrOneHint) {
  const std::string image = " --image " + std::string(DEBUG_LEVEL_PEI_IMAGE) + " ";
  const Streams sample = PeisimStreams("decode --records-only" + image + Sample);
  EXPECT_EQ(sample.status, 0) << sample.err;
  EXPECT_NE(sample.out.find("its image says This program cannot be run in DOS mode.$\n"), std::string::npos)
      << sample.out;
  EXPECT_EQ(Occurrences(sample.err, "board-console.log:4: DebugLevelPei runs at 0xfff00000, as the capture says"), 1u)
      << sample.err;
  EXPECT_EQ(sample.err.find("pointers fall outside"), std::string::npos) << sample.err;

  // Lines that name another module, or no address that fits 32 bits, place
  // nothing; the pointer record comes twice, the hint once.
  std::istringstream sampleText(ReadText(Sample));
  std::string pointerRecord;
  for (int line = 0; line < 6; ++line) std::getline(sampleText, pointerRecord);  // line 6: the %a of 0xFFF0004E
  const ScratchDir scratch;
  const std::string path = scratch / "no-load-address.log";
  std::ofstream(path) << "PEIM DebugLevelPeiSmm loaded at 0x12340000\n"
                      << "PEIM DebugLevelPei loaded at 0x1fff00000\n"
                      << "PEIM DebugLevelPei loaded at 0xfff0zz\n"
                      << pointerRecord << "\n"
                      << pointerRecord << "\n";
  const auto parsed = pe::Load(DEBUG_LEVEL_PEI_IMAGE);
  ASSERT_TRUE(parsed) << parsed.error();
  char imageBase[16];
  std::snprintf(imageBase, sizeof imageBase, "0x%08x", parsed->imageBase);  // the optional header's ImageBase
  const Streams unplaced = PeisimStreams("decode --records-only" + image + path);
  EXPECT_EQ(unplaced.status, 0) << unplaced.err;
  EXPECT_EQ(Occurrences(unplaced.out, "its image says <pointer 0xFFF0004E>\n"), 2u) << unplaced.out;
  EXPECT_EQ(Occurrences(unplaced.err, std::string("pointers fall outside the image at its ImageBase ") + imageBase +
                                          " (0xfff0004e is not in it): give the address it was loaded at with "
                                          "--image-base\n"),
            1u)
      << unplaced.err;
  EXPECT_EQ(unplaced.err.find(" runs at "), std::string::npos) << unplaced.err;

  // A base given on the command line stands, whatever the capture says.
  const Streams given = PeisimStreams("decode --records-only --image-base " + std::string(imageBase) + image + Sample);
  EXPECT_NE(given.out.find("its image says <pointer 0xFFF0004E>\n"), std::string::npos) << given.out;
  EXPECT_EQ(given.err.find(" runs at "), std::string::npos) << given.err;
  EXPECT_EQ(given.err.find("pointers fall outside"), std::string::npos) << given.err;
}

// Reads the child's stdout until a line equal to last, within seconds.
// One line from the pipe with its line feed, waiting at most seconds for
// each byte; what came before the end or the wait without it.
std::string ReadLine(FILE *pipe, int seconds) {
  std::string line;
  const int fd = fileno(pipe);
  while (line.empty() || line.back() != '\n') {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, seconds * 1000) <= 0) return line;
    char c;
    if (read(fd, &c, 1) != 1) return line;
    line += c;
  }
  return line;
}

std::string ReadUntil(FILE *pipe, const std::string &last, int seconds) {
  std::string out;
  while (true) {
    const std::string line = ReadLine(pipe, seconds);
    out += line;
    if (line.empty() || line.back() != '\n' || line == last + "\n") return out;
  }
}

int Close(FILE *pipe) {
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Decode, LiveFromAPseudoTerminal) {
  int master = -1, slave = -1;
  char device[128];
  ASSERT_EQ(openpty(&master, &slave, device, nullptr, nullptr), 0);
  // Only this process holds the board's end: closing it hangs the line up.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  termios raw{};
  ASSERT_EQ(tcgetattr(slave, &raw), 0);
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);

  const ScratchDir scratch;
  const std::string errPath = scratch / "stderr.txt";
  const std::string command = "timeout 60 " + std::string(PEISIM) + " decode --serial " + device +
                              " --baud 115200 2>" + errPath;
  FILE *pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  // The board prints its log; each line is decoded as it arrives.
  const std::string log = ReadText(Sample);
  ASSERT_EQ(write(master, log.data(), log.size()), ssize_t(log.size()));
  const std::string out = ReadUntil(pipe, SampleShown.back(), 30);
  EXPECT_EQ(out, Joined(SampleShown));
  // The board goes away: the line hangs up and decode ends.
  close(master);
  close(slave);
  EXPECT_EQ(Close(pipe), 0);
  EXPECT_EQ(ReadText(errPath), "peisim: " + std::string(device) + ":7: " + SampleMalformed + "\n" +
                                   "peisim: 5 records, 1 malformed, 4 other lines\n");
}

TEST(Decode, LiveFromALoopbackTcpStream) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;  // any free port
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));

  const ScratchDir scratch;
  const std::string errPath = scratch / "stderr.txt";
  const std::string command =
      "timeout 60 " + std::string(PEISIM) + " decode --json --tcp 127.0.0.1:" + port + " 2>" + errPath;
  FILE *pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  pollfd ready{listener, POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 30000), 1) << "decode did not connect";
  const int stream = accept(listener, nullptr, nullptr);
  ASSERT_GE(stream, 0);
  // The emulator's serial port sends the log in two pieces, the second
  // starting inside a record, after a record cut off on its first line
  // (held as the start of a document until the next line cannot go on with it).
  const std::string log = R"({"type": "0x00000003", "value": "0x030)" "\n" + ReadText(Sample);
  const size_t split = log.find("@SC:", log.find("@SC:") + 1) + 10;
  ASSERT_EQ(write(stream, log.data(), split), ssize_t(split));
  // The first record decoded shows the first piece read on its own.
  std::string out = ReadLine(pipe, 30);
  EXPECT_FALSE(out.empty()) << "nothing decoded from the first piece";
  ASSERT_EQ(write(stream, log.data() + split, log.size() - split), ssize_t(log.size() - split));
  close(stream);
  close(listener);

  std::array<char, 4096> chunk;
  size_t count;
  while ((count = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) out.append(chunk.data(), count);
  EXPECT_EQ(Close(pipe), 0);
  std::istringstream lines(out);
  std::string line;
  std::vector<std::string> texts;
  while (std::getline(lines, line)) texts.push_back(nlohmann::json::parse(line)["text"]);
  std::vector<std::string> expected;
  for (size_t i : {2u, 4u, 5u, 6u, 7u}) expected.push_back(SampleShown[i].substr(15));
  EXPECT_EQ(texts, expected);
  EXPECT_EQ(ReadText(errPath).substr(ReadText(errPath).rfind("peisim: ")),
            "peisim: 5 records, 1 malformed, 5 other lines\n");
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool AddressSanitized = true;
#elif defined(__has_feature)
constexpr bool AddressSanitized = __has_feature(address_sanitizer);
#else
constexpr bool AddressSanitized = false;
#endif

// Runs peisim with arguments (no shell), stdout and stderr to files, and
// measures the peak of its resident memory.
struct Measured {
  int status = -1;
  std::string out, err;
  long peakKiB = 0;
};

Measured RunMeasured(const std::vector<std::string> &arguments) {
  const ScratchDir scratch;
  const std::string base = scratch / "measured";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (base + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (base + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char *> argv = {const_cast<char *>(PEISIM)};
  for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
  argv.push_back(nullptr);
  Measured measured;
  // posix_spawn runs the child in this process's memory until it execs, and
  // the kernel takes that memory's peak as the child's first: bring it down
  // to what this process holds now, so that its own earlier peaks (the
  // captures built, other tests) are not read as the decoder's.
  std::ofstream("/proc/self/clear_refs") << "5";
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, PEISIM, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return measured;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return measured;
  measured.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  measured.out = ReadText(base + ".out");
  measured.err = ReadText(base + ".err");
  measured.peakKiB = usage.ru_maxrss;
  return measured;
}

// Captures made to exhaust the decoder: each is read in time linear in its
// size and memory within a small multiple of it, and its malformed records
// are shown up to a cap, then counted in one line.
TEST(Decode, HostileCapturesStayWithinBounds) {
  const auto emptyArrays = [](size_t count) {
    std::string text = "{\n\"status_codes\": [\n";
    for (size_t i = 1; i < count; ++i) text += "[],\n";
    return text + "[]\n]}\n";
  };
  const auto nested = [](size_t depth) {
    std::string text = "{\n\"status_codes\": [{\"type\":\n";
    for (size_t i = 0; i < depth; i += 1000) text += std::string(1000, '[') + "\n";
    for (size_t i = 0; i < depth; i += 1000) text += std::string(1000, ']') + "\n";
    return text + "}]}\n";
  };
  const struct {
    const char *name;
    std::string capture;
    std::vector<std::string> err;  // the lines that end stderr
  } cases[] = {
      {"empty-arrays", emptyArrays(1500000),
       {":1: status_codes[99]: not an object", ": 1499900 more malformed lines not shown",
        "0 records, 1500000 malformed, 0 other lines"}},
      {"nested", nested(3000000), {":1: status_codes[0].type: not a 32-bit hex string", "0 records, 1 malformed, 0 other lines"}},
  };
  const ScratchDir scratch;
  const Measured small = RunMeasured({"decode", Sample});
  ASSERT_EQ(small.status, 0) << small.err;
  for (const auto &c : cases) {
    const std::string path = scratch / (std::string(c.name) + ".json");
    std::ofstream(path) << c.capture;
    const Measured result = RunMeasured({"decode", path});
    EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
    std::vector<std::string> lines;
    std::istringstream err(result.err);
    for (std::string line; std::getline(err, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), c.err.size()) << c.name;
    EXPECT_LE(lines.size(), 102u) << c.name;
    for (size_t i = 0; i < c.err.size(); ++i) {
      const std::string &line = lines[lines.size() - c.err.size() + i];
      const std::string &expected = c.err[i];
      EXPECT_EQ(line, "peisim: " + (expected[0] == ':' ? path + expected : expected)) << c.name;
    }
    // AddressSanitizer keeps freed memory in quarantine and pads every
    // block: there the peak says nothing about what the decoder holds.
    if (!AddressSanitized) {
      const long growthKiB = result.peakKiB - small.peakKiB;
      EXPECT_LE(growthKiB, long(6 * c.capture.size() / 1024)) << c.name << ": " << result.peakKiB << " KiB at the peak";
    }
  }
}

TEST(Decode, SourcesThatCannotBeOpenedAreBadInput) {
  const struct {
    std::string arguments, error;
  } rows[] = {
      {"decode --serial /dev/null/none", "cannot open serial device"},
      {"decode --tcp 127.0.0.1:1", "127.0.0.1:1"},
      {"decode --tcp nocolon", "expected HOST:PORT"},
      {"decode --serial /dev/null " + Sample, ""},
      {"decode /nonexistent", "capture: cannot open '/nonexistent'"},
      {"decode --tcp 127.0.0.1:99999", "the port must be a number from 1 to 65535"},
      {"decode --tcp 127.0.0.1:0", "the port must be a number from 1 to 65535"},
      {"decode --tcp 127.0.0.1:http", "the port must be a number from 1 to 65535"},
      {"decode --serial /dev/null --baud 12345", "--baud 12345: not a rate a serial line takes"},
  };
  for (const auto &row : rows) {
    const Streams result = PeisimStreams(row.arguments);
    EXPECT_EQ(result.status, 2) << row.arguments << ": " << result.err;
    EXPECT_EQ(Lines(result.err), 1u) << row.arguments << ": " << result.err;
    EXPECT_NE(result.err.find(row.error), std::string::npos) << row.arguments << ": " << result.err;
  }
  // No source named, and standard input a terminal (script gives it one):
  // nothing to read.
  const std::string command = "timeout 30 script -qec '" + std::string(PEISIM) + " decode' /dev/null < /dev/null";
  FILE *pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  for (int c; (c = std::fgetc(pipe)) != EOF;) out += char(c);
  const int status = pclose(pipe);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 2) << out;
  EXPECT_NE(out.find("standard input when it is not a terminal"), std::string::npos) << out;
}

// Under --json every bad input of decode, in peisim decode and in
// peisim-decode alike, is one error object on stdout: what is wrong (the
// stderr line without the program's name) and the source it concerns,
// where there is one; the line on stderr stays as it is.
TEST(Decode, JsonBadInputIsOneErrorObject) {
  const std::string missing = "capture: cannot open '/nonexistent': No such file or directory";
  const std::string badPort = "--tcp '127.0.0.1:99999': the port must be a number from 1 to 65535";
  const struct {
    std::string arguments, input;
    nlohmann::json expected;  // "error" may be only the message's start
    bool peisimOnly = false;
  } rows[] = {
      {"decode --json /nonexistent", "", {{"error", missing}, {"source", "/nonexistent"}}},
      {"decode --json " + Sample + " /nonexistent", "", {{"error", missing}, {"source", "/nonexistent"}}},
      {"decode --json /", "", {{"error", "capture: '/' is a directory, not a file"}, {"source", "/"}}},
      {"decode --json -", " < /", {{"error", "cannot read standard input: "}, {"source", "stdin"}}},
      {"decode --json --tcp 127.0.0.1:99999", "", {{"error", badPort}, {"source", "127.0.0.1:99999"}}},
      {"decode --json --tcp 127.0.0.1:1", "", {{"error", "cannot connect to '127.0.0.1:1': "}, {"source", "127.0.0.1:1"}}},
      {"decode --json --serial /dev/null --baud 12345", "",
       {{"error", "--baud 12345: not a rate a serial line takes"}, {"source", "/dev/null"}}},
      {"decode --json --serial /dev/null --baud abc", "", {{"error", "Could not convert: --baud = abc"}}},
      {"decode --json --summary --tcp 127.0.0.1:1 " + Sample, "", {{"error", "decode reads FILE..., --serial DEVICE"}}},
      {"--json decode /nonexistent", "", {{"error", missing}, {"source", "/nonexistent"}}, true},
      {"--platform x decode --json " + Sample, "", {{"error", "decode takes no boot options (--platform)"}}, true},
  };
  for (const auto &row : rows) {
    for (const std::string tool : {"peisim", "peisim-decode"}) {
      if (row.peisimOnly && tool != "peisim") continue;
      const std::string arguments = tool == "peisim" ? row.arguments : row.arguments.substr(row.arguments.find(' ') + 1);
      const Streams result = ToolStreams(tool == "peisim" ? PEISIM : PEISIM_DECODE, arguments, row.input);
      const std::string what = tool + " " + arguments + ": " + result.out + result.err;
      EXPECT_EQ(result.status, 2) << what;
      ASSERT_EQ(Lines(result.out), 1u) << what;
      ASSERT_EQ(Lines(result.err), 1u) << what;
      ASSERT_TRUE(nlohmann::json::accept(result.out)) << what;
      nlohmann::json error = nlohmann::json::parse(result.out);
      EXPECT_EQ(tool + ": " + error.value("error", "") + "\n", result.err) << what;
      const std::string start = row.expected["error"];
      EXPECT_EQ(error.value("error", "").rfind(start, 0), 0u) << what;
      error["error"] = start;
      EXPECT_EQ(error, row.expected) << what;
    }
  }
}

}  // namespace
