// peisim --gdb as a person uses it: the real GDB, in batch mode, on the
// shipped image with its debug file, on several images at once and on tiny
// images that fault; and the socket itself fed bad packets. Every program
// started here has a deadline and is killed when the test is done with it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

#include "Tests/GdbStub/Child.h"
#include "Diagnostics/DebugFile.h"
#include "Tests/Common/ScratchDir.h"
#include "Tests/Common/TinyImage.h"

namespace {

using namespace std::chrono_literals;
using gdbtest::Child;
using gdbtest::ReadText;
namespace fs = std::filesystem;

constexpr uint32_t Entry = 0xFFF00000 + tiny::TextRva;  // where the platform runs a tiny image's code

struct Ended {
  std::optional<int> status;  // empty: it had to be killed
  std::string out, err;
};

class GdbSession : public testing::Test {
 protected:
  void TearDown() override { peisim_.reset(); }

  fs::path WriteImage(const std::vector<uint8_t> &code) {
    const fs::path path = dir_ / "tiny.efi";
    const std::vector<uint8_t> bytes = tiny::Build(code);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    return path;
  }

  // Starts peisim --gdb on a free port and waits for the line that names it.
  void StartPeisim(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), PEISIM);
    for (const char *arg : {"--gdb", "0", "--gdb-wait", "30"}) arguments.push_back(arg);
    peisim_ = std::make_unique<Child>(arguments, dir_ / "peisim.out", dir_ / "peisim.err");
    const std::regex announced("waiting 30 s for GDB on 127\\.0\\.0\\.1:([0-9]+): gdb ");
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::smatch match;
    std::string err;
    while (std::chrono::steady_clock::now() < deadline) {
      err = ReadText(dir_ / "peisim.err");
      if (std::regex_search(err, match, announced)) {
        port_ = match[1];
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
    FAIL() << "peisim never said where it waits: " << err;
  }

  // GDB in batch mode: connects, runs commands, and must end within a minute.
  std::string RunGdb(const std::string &symbolFile, const std::vector<std::string> &commands) {
    std::vector<std::string> argv = {GDB, "-batch", "-nx", "-iex", "set debuginfod enabled off"};
    if (!symbolFile.empty()) argv.push_back(symbolFile);
    argv.insert(argv.end(), {"-ex", "target remote 127.0.0.1:" + port_});
    for (const std::string &command : commands) argv.insert(argv.end(), {"-ex", command});
    Child gdb(argv, dir_ / "gdb.out", dir_ / "gdb.out");
    const auto status = gdb.Wait(60s);
    const std::string out = ReadText(dir_ / "gdb.out");
    EXPECT_TRUE(status) << "GDB did not finish:\n" << out;
    return out;
  }

  Ended FinishPeisim() {
    Ended ended;
    ended.status = peisim_->Wait(30s);
    ended.out = ReadText(dir_ / "peisim.out");
    ended.err = ReadText(dir_ / "peisim.err");
    return ended;
  }

  const testscratch::ScratchDir scratch_;  // outlives the programs that write in it
  const fs::path dir_{scratch_.Path()};
  std::unique_ptr<Child> peisim_;
  std::string port_;
};

// The first hex number after text in out.
std::string HexAfter(const std::string &out, const std::string &text) {
  std::smatch match;
  if (!std::regex_search(out, match, std::regex(text + "\\s*(0x[0-9a-f]+)"))) return "<none after " + text + ">";
  return match[1];
}

TEST_F(GdbSession, BreaksStepsReadsAndRunsTheShippedImageToItsEnd) {
  StartPeisim({"--trace"});
  const std::string out = RunGdb(DEBUG_FILE, {
      "echo <start>\\n", "info symbol $pc", "x/2xw $esp+4",
      "break DebugLevelPeimEntry", "continue",
      "echo <step>\\n", "x/2i $pc", "stepi", "p/x $pc", "info registers",
      "break OnReadOnlyVariable2Installed", "continue", "continue"});
  const Ended peisim = FinishPeisim();

  // Held before the entry point's first instruction; the arguments on the
  // stack are those the trace shows the platform passing.
  const std::string start = out.substr(out.find("<start>"));
  EXPECT_NE(start.find("DebugLevelPeimEntry in section .text"), std::string::npos) << out;
  std::smatch words;
  ASSERT_TRUE(std::regex_search(start, words, std::regex(":\\s+0x([0-9a-f]{8})\\s+0x([0-9a-f]{8})"))) << out;
  std::smatch entered;
  ASSERT_TRUE(std::regex_search(peisim.out, entered,
                                std::regex("entry point: DebugLevelPeimEntry\\(FileHandle=null, PeiServices=0x([0-9a-f]{8})\\)")))
      << peisim.out;
  EXPECT_EQ(words[1], "00000000");
  EXPECT_EQ(words[2], entered[1]);

  EXPECT_NE(out.find("Breakpoint 1, DebugLevelPeimEntry"), std::string::npos) << out;
  // One step moves to the next instruction GDB disassembled.
  const std::string step = out.substr(out.find("<step>"));
  std::smatch listing;
  ASSERT_TRUE(std::regex_search(step, listing, std::regex("=> 0x[0-9a-f]+ <[^>]*>:[^\\n]*\\n\\s+(0x[0-9a-f]+)")))
      << out;
  EXPECT_EQ(HexAfter(step, "\\$1 ="), listing[1].str());
  // The registers, in the order of GDB's i386 set.
  EXPECT_TRUE(std::regex_search(step, std::regex("eax[^\\n]*\\necx[^\\n]*\\nedx[^\\n]*\\nebx[^\\n]*\\nesp[^\\n]*\\nebp"
                                                 "[^\\n]*\\nesi[^\\n]*\\nedi[^\\n]*\\neip[^\\n]*\\neflags[^\\n]*\\ncs"
                                                 "[^\\n]*\\nss[^\\n]*\\nds[^\\n]*\\nes[^\\n]*\\nfs[^\\n]*\\ngs")))
      << out;
  EXPECT_EQ(HexAfter(step, "\neip"), listing[1].str());

  EXPECT_NE(out.find("Breakpoint 2, OnReadOnlyVariable2Installed"), std::string::npos) << out;
  EXPECT_NE(out.find("exited normally"), std::string::npos) << out;
  EXPECT_EQ(peisim.status, 0) << peisim.err;
  EXPECT_NE(peisim.out.find("notification 1: EFI_SUCCESS (0x00000000)"), std::string::npos) << peisim.out;
  EXPECT_NE(peisim.out.find("fault: none"), std::string::npos);
}

// The debug file's call-frame information lets GDB leave frame 0 on the
// shipped code: a failed CreateHob asserts from inside BuildGuidDataHob,
// which OnReadOnlyVariable2Installed called.
TEST_F(GdbSession, WalksTheFramesOfTheShippedCode) {
  StartPeisim({"--inject", "create-hob=EFI_OUT_OF_RESOURCES"});
  const std::string out = RunGdb(DEBUG_FILE, {"break DebugAssert", "continue", "p &ModuleFileGuid", "echo <bt>\\n",
                                              "bt", "echo <finish>\\n", "finish", "info symbol $pc", "kill"});
  FinishPeisim();
  // Pointers to read-only data of units whose code was all inlined
  // elsewhere (HobLib's path, ReportStatusCodeLib's GUID) show with their
  // names and no warning.
  EXPECT_TRUE(std::regex_search(out, std::regex("FileName=0x[0-9a-f]+ <HobLibPath> \"MdePkg/Library/PeiHobLib/HobLib\""))) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("\\(const (struct )?EFI_GUID \\*\\) 0x[0-9a-f]+ <ModuleFileGuid>"))) << out;
  EXPECT_EQ(out.find("warning:"), std::string::npos) << out;
  const std::string bt = out.substr(out.find("<bt>"), out.find("<finish>") - out.find("<bt>"));
  EXPECT_TRUE(std::regex_search(bt, std::regex("#0  DebugAssert \\(")));
  std::smatch caller;
  ASSERT_TRUE(std::regex_search(bt, caller, std::regex("\n#1  (0x[0-9a-f]+) in "))) << bt;
  EXPECT_TRUE(std::regex_search(bt, std::regex("\n#[2-9]  [^\n]*BuildGuidDataHob \\("))) << bt;
  EXPECT_TRUE(std::regex_search(bt, std::regex("\n#[2-9]  [^\n]*OnReadOnlyVariable2Installed \\("))) << bt;
  EXPECT_EQ(bt.find("0x5a5a5a5a"), std::string::npos) << bt;  // the stack's fill is never taken for a frame

  // finish runs to the return address bt showed, inside the routine that
  // called DebugAssert.
  const std::string finish = out.substr(out.find("<finish>"));
  EXPECT_NE(finish.find(caller[1].str() + " in "), std::string::npos) << finish;
  EXPECT_TRUE(std::regex_search(finish, std::regex("OnReadOnlyVariable2Installed \\+ [0-9]+ in section \\.text")))
      << finish;
  EXPECT_EQ(finish.find("not meaningful in the outermost frame"), std::string::npos) << finish;
}

// A test PEIM's debug file serves GDB as the shipped module's does: its
// routines by their source names, and frames walked out of one that aligns
// its stack below a frame pointer (CheckPages, with UINT64 locals) to its caller.
// Its UINT64 arguments read as they are or not at all: Top from its two
// words on the stack, low first; Bottom, which the compiler passes half in
// EDX and half on the stack while its debug information names EDX alone,
// never with the high word of another register. The second call of
// CheckPages is given the memory the PEIM installs: MemoryBase 0x02000000
// and MemoryBase + MemoryLength 0x02100000.
TEST_F(GdbSession, WalksTheFramesOfATestPeim) {
  StartPeisim({"--image", TEST_MEMORYPEIM});
  const std::string out = RunGdb(diagnostics::DebugFilePath(TEST_MEMORYPEIM),
                                 {"break CheckPages", "continue", "echo <bt>\\n", "bt", "echo <finish>\\n", "finish",
                                  "info symbol $pc", "continue", "echo <args>\\n", "p/x Top", "p/x Bottom", "kill"});
  FinishPeisim();
  ASSERT_NE(out.find("<args>"), std::string::npos) << out;
  const std::string args = out.substr(out.find("<args>"));
  EXPECT_TRUE(std::regex_search(args, std::regex("\\$[0-9]+ = 0x2100000\n"))) << args;
  EXPECT_TRUE(std::regex_search(args, std::regex("\\$[0-9]+ = (0x2000000|<optimized out>)\n"))) << args;
  EXPECT_TRUE(std::regex_search(out, std::regex("Breakpoint 1, [^\n]*CheckPages \\("))) << out;
  const std::string bt = out.substr(out.find("<bt>"), out.find("<finish>") - out.find("<bt>"));
  EXPECT_TRUE(std::regex_search(bt, std::regex("#0  [^\n]*CheckPages \\("))) << bt;
  EXPECT_TRUE(std::regex_search(bt, std::regex("\n#1  0x[0-9a-f]+ in PeimEntry \\("))) << bt;
  EXPECT_EQ(bt.find("0x5a5a5a5a"), std::string::npos) << bt;
  const std::string finish = out.substr(out.find("<finish>"));
  EXPECT_TRUE(std::regex_search(finish, std::regex("PeimEntry \\+ [0-9]+ in section \\.text"))) << finish;
  EXPECT_EQ(finish.find("not meaningful in the outermost frame"), std::string::npos) << finish;
}

// A run the platform ends inside a service (CopyMem from memory the
// machine does not have) stops GDB at the service's entry, the platform's,
// and the frame above it is the guest's call, the place the report names.
TEST_F(GdbSession, StopsInAServiceOneFrameBelowItsCall) {
  StartPeisim({"--image", TEST_UNSERVABLEPEIM});
  const std::string out = RunGdb(diagnostics::DebugFilePath(TEST_UNSERVABLEPEIM), {"continue", "bt", "continue"});
  const Ended peisim = FinishPeisim();
  EXPECT_NE(out.find("Program received signal SIGABRT"), std::string::npos) << out;
  std::smatch caller;
  ASSERT_TRUE(std::regex_search(out, caller, std::regex("\n#1  (0x[0-9a-f]{8}) in PeimEntry \\("))) << out;
  EXPECT_EQ(peisim.status, 1) << peisim.err;
  EXPECT_NE(peisim.out.find("fault: service fault (CopyMem called from " + caller[1].str() + "): "), std::string::npos)
      << peisim.out;
}

// Several images: GDB reads the module (the shipped image, second here and
// so moved from where it was linked) from the file peisim names, and the
// others from the library list, each where the platform laid it out (the
// first at 0xfff00000, each on a page of its own after the one before).
// Breakpoints stop in all three, the first of them at the run's first stop,
// and the third image's frames and symbols are its own.
TEST_F(GdbSession, FollowsEveryImageOfARun) {
  StartPeisim({"--image", TEST_PRODUCERPEIM, "--image", DEBUG_LEVEL_PEI_IMAGE, "--image", TEST_CONSUMERPEIM});
  EXPECT_NE(ReadText(dir_ / "peisim.err").find(std::string(": gdb ") + DEBUG_FILE + " -ex 'target remote"),
            std::string::npos)
      << ReadText(dir_ / "peisim.err");
  const std::string out = RunGdb(DEBUG_FILE, {"echo <libraries>\n", "info sharedlibrary", "echo <run>\n",
                                              "break ConsumerPeim.cpp:PeimEntry", "break DebugLevelPeimEntry",
                                              "break ProducerPeim.cpp:PeimEntry", "continue", "continue", "continue",
                                              "echo <consumer>\n", "bt", "info symbol $pc", "p/x $pc", "continue"});
  const Ended peisim = FinishPeisim();
  const std::string consumerDebug = fs::absolute(diagnostics::DebugFilePath(TEST_CONSUMERPEIM)).string();
  const std::string producerDebug = fs::absolute(diagnostics::DebugFilePath(TEST_PRODUCERPEIM)).string();
  const std::string start = out.substr(0, out.find("<libraries>"));
  EXPECT_TRUE(std::regex_search(start, std::regex("PeimEntry \\([^\n]*\\) at [^\n]*/ProducerPeim\\.cpp:"))) << out;
  const std::string libraries = out.substr(out.find("<libraries>"), out.find("<run>") - out.find("<libraries>"));
  EXPECT_TRUE(std::regex_search(libraries, std::regex("0x[0-9a-f]+ +0x[0-9a-f]+ +Yes +" + producerDebug))) << libraries;
  EXPECT_TRUE(std::regex_search(libraries, std::regex("0x[0-9a-f]+ +0x[0-9a-f]+ +Yes +" + consumerDebug))) << libraries;

  // In the order the images run.
  const size_t producer = out.find("Breakpoint 3, PeimEntry"), module = out.find("Breakpoint 2, DebugLevelPeimEntry"),
               consumer = out.find("Breakpoint 1, PeimEntry");
  EXPECT_LT(producer, module) << out;
  EXPECT_LT(module, consumer) << out;
  ASSERT_NE(consumer, std::string::npos) << out;
  EXPECT_TRUE(std::regex_search(out.substr(consumer, out.find('\n', consumer) - consumer), std::regex("ConsumerPeim\\.cpp:")))
      << out;

  const auto first = pe::Load(TEST_PRODUCERPEIM), second = pe::Load(DEBUG_LEVEL_PEI_IMAGE), third = pe::Load(TEST_CONSUMERPEIM);
  ASSERT_TRUE(first && second && third);
  const auto page = [](uint32_t size) { return (size + 0xfffu) & ~0xfffu; };
  const uint32_t base = 0xfff00000 + page(first->sizeOfImage) + page(second->sizeOfImage);
  const std::string at = out.substr(out.find("<consumer>"));
  EXPECT_TRUE(std::regex_search(at, std::regex("#0  PeimEntry \\([^\n]*ConsumerPeim\\.cpp:"))) << at;
  EXPECT_TRUE(std::regex_search(at, std::regex("PeimEntry \\+ [0-9]+ in section \\.text of " + consumerDebug))) << at;
  const uint32_t pc = uint32_t(std::stoul(HexAfter(at, "\\$1 ="), nullptr, 16));
  EXPECT_GE(pc, base + third->entryRva) << at;
  EXPECT_LT(pc, base + third->sizeOfImage) << at;
  EXPECT_NE(out.find("exited normally"), std::string::npos) << out;
  EXPECT_EQ(peisim.status, 0) << peisim.err;
}

// The announcement names the file GDB reads the module's symbols from: the
// debug file beside the image, else the image itself. A volume is no such
// file: its module's symbols come from the debug file beside it (the
// build's, for the build's volume), else from the run's image's when the
// module is that image, and a volume's PEIM that no debug file describes
// gets a command with no file, and words that say it lies in no file of
// its own.
TEST_F(GdbSession, AnnouncesTheFileGdbReadsTheModuleFrom) {
  const fs::path tiny = WriteImage({0xC3});
  const fs::path alone = dir_ / "alone.fv", other = dir_ / "other.fv";
  fs::copy_file(DEBUG_LEVEL_PEI_FV, alone);
  const std::string make = std::string(FVTOOL) + " build -o " + other.string() + " " + TEST_MEMORYPEIM +
                           ",guid=a1000000-0000-4000-8000-000000000009,name=Memory >/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  const struct {
    std::vector<std::string> arguments;
    std::string announced;
  } cases[] = {
      {{"--image", tiny.string()}, ": gdb " + tiny.string() + " -ex 'target remote 127.0.0.1:"},
      {{"--image", DEBUG_LEVEL_PEI_IMAGE}, std::string(": gdb ") + DEBUG_FILE + " -ex 'target remote 127.0.0.1:"},
      {{"--fv", DEBUG_LEVEL_PEI_FV}, std::string(": gdb ") + DEBUG_FILE + " -ex 'target remote 127.0.0.1:"},
      {{"--fv", alone.string()}, std::string(": gdb ") + DEBUG_FILE + " -ex 'target remote 127.0.0.1:"},
      {{"--fv", other.string()},
       ": gdb -ex 'target remote 127.0.0.1:$PORT' (no symbols: the PEIM Memory lies inside the volume, in no "
       "file of its own, and no debug file beside the volume describes it)\n"},
  };
  for (const auto &c : cases) {
    StartPeisim(c.arguments);
    std::string announced = c.announced;
    if (const size_t at = announced.find("$PORT"); at != std::string::npos) announced.replace(at, 5, port_);
    const std::string err = ReadText(dir_ / "peisim.err");
    EXPECT_NE(err.find(announced), std::string::npos) << err << "\nexpected: " << announced;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    peisim_.reset();
  }
}

// The build's volume holds the image fixed up where it runs, not where its
// debug file was linked: GDB is moved from the one to the other, so the
// machine held before the entry point stops in it by name, and a
// breakpoint set by name is met where the volume's copy runs.
TEST_F(GdbSession, ReadsTheVolumesModuleFromItsDebugFile) {
  StartPeisim({"--fv", DEBUG_LEVEL_PEI_FV, "--trace"});
  const std::string out = RunGdb(DEBUG_FILE, {"echo <start>\\n", "info symbol $pc", "break OnReadOnlyVariable2Installed",
                                              "continue", "echo <stop>\\n", "info symbol $pc", "continue"});
  const Ended peisim = FinishPeisim();
  const std::string start = out.substr(out.find("<start>"));
  EXPECT_NE(start.find("DebugLevelPeimEntry in section .text"), std::string::npos) << out;
  EXPECT_NE(out.find("Breakpoint 1, OnReadOnlyVariable2Installed"), std::string::npos) << out;
  EXPECT_TRUE(std::regex_search(out.substr(out.find("<stop>")),
                                std::regex("\nOnReadOnlyVariable2Installed( \\+ [0-9]+)? in section \\.text")))
      << out;
  EXPECT_NE(out.find("exited normally"), std::string::npos) << out;
  EXPECT_EQ(peisim.status, 0) << peisim.err;
  // The breakpoint lies in the callback the trace shows the volume's copy
  // registering, past its prologue at most.
  const uint32_t callback = uint32_t(std::stoul(HexAfter(peisim.out, "PPI_GUID"), nullptr, 16));
  const uint32_t breakpoint = uint32_t(std::stoul(HexAfter(out, "Breakpoint 1 at"), nullptr, 16));
  EXPECT_GE(breakpoint, callback) << out << peisim.out;
  EXPECT_LT(breakpoint, callback + 0x20) << out << peisim.out;
}

// Image paths are bytes. One with a line feed in a directory name is still
// a library GDB reads its symbols from; one that is not UTF-8 cannot be
// named in the library list at all, and is left out with a line that says
// so, while GDB still reads the list and the other image.
TEST_F(GdbSession, ListsImagesWhosePathsAreAnyBytes) {
  const auto copy = [&](const std::string &directory, const std::string &image) {
    const fs::path into = dir_ / directory;
    fs::create_directory(into);
    for (const std::string &file : {image, diagnostics::DebugFilePath(image)}) {
      fs::copy_file(file, into / fs::path(file).filename());
    }
    return (into / fs::path(image).filename()).string();
  };
  const std::string producer = copy("a\nb", TEST_PRODUCERPEIM), consumer = copy("\xff", TEST_CONSUMERPEIM);
  StartPeisim({"--image", producer, "--image", DEBUG_LEVEL_PEI_IMAGE, "--image", consumer});
  const std::string out = RunGdb(DEBUG_FILE, {"echo <libraries>\n", "info sharedlibrary", "kill"});
  const Ended peisim = FinishPeisim();
  EXPECT_EQ(out.find("while parsing target library list"), std::string::npos) << out;
  const std::string start = out.substr(0, out.find("<libraries>"));
  EXPECT_TRUE(std::regex_search(start, std::regex("PeimEntry \\([^\n]*\\) at [^\n]*/ProducerPeim\\.cpp:"))) << out;
  const std::string libraries = out.substr(out.find("<libraries>"));
  EXPECT_NE(libraries.find("Yes         " + diagnostics::DebugFilePath(producer)), std::string::npos) << libraries;
  EXPECT_EQ(libraries.find("TestConsumerPeim"), std::string::npos) << libraries;
  EXPECT_NE(peisim.err.find("peisim: GDB is not told of " + (dir_ / "\\xff/TestConsumerPeim.debug").string() + ": "),
            std::string::npos)
      << peisim.err;
}

// next steps over calls: line 47 calls BuildGuidDataHob, which asserts
// (a real call of DebugAssert), and next still ends on the line after it.
TEST_F(GdbSession, NextStepsOverCalls) {
  StartPeisim({"--inject", "create-hob=EFI_OUT_OF_RESOURCES"});
  const std::string out =
      RunGdb(DEBUG_FILE, {"break DebugLevelPei.cpp:42", "continue", "echo <next>\\n", "next", "next", "next", "kill"});
  const Ended peisim = FinishPeisim();
  const std::string next = out.substr(out.find("<next>"));
  EXPECT_TRUE(std::regex_search(next, std::regex("\n43\t[^\n]*\n47\t  BuildGuidDataHob[^\n]*\n49\t\\}"))) << next;
  EXPECT_EQ(next.find("DebugAssert"), std::string::npos) << next;
  EXPECT_NE(peisim.out.find("Hob != ((void *) 0)"), std::string::npos) << peisim.out;  // it did assert
}

// Every routine the fault report and the trace can name (the functions of
// the image's symbols) is a name GDB's break takes as it is, with no
// decoration that differs from checkout to checkout.
TEST_F(GdbSession, BreakTakesEveryRoutineTheReportsName) {
  const auto image = pe::Load(DEBUG_LEVEL_PEI_IMAGE);
  ASSERT_TRUE(image) << image.error();
  const diagnostics::ImageSymbols symbols = diagnostics::SymbolsFor(DEBUG_LEVEL_PEI_IMAGE, *image);
  std::vector<std::string> commands, names;
  for (const diagnostics::Symbol &symbol : symbols.symbols.All()) {
    if (!symbol.function) continue;
    names.push_back(symbol.name);
    commands.push_back("echo <" + symbol.name + ">\\n");
    commands.push_back("break " + symbol.name);
  }
  ASSERT_GE(names.size(), 8u) << symbols.note;  // the exports and the routines only the debug file names
  commands.push_back("echo <functions>\\n");
  commands.push_back("info functions");
  commands.push_back("kill");
  StartPeisim({});
  const std::string out = RunGdb(DEBUG_FILE, commands);
  FinishPeisim();
  for (size_t i = 0; i < names.size(); ++i) {
    const size_t from = out.find("<" + names[i] + ">");
    ASSERT_NE(from, std::string::npos) << out;
    const std::string reply = out.substr(from, out.find('\n', out.find('\n', from) + 1) - from);
    EXPECT_TRUE(std::regex_search(reply, std::regex("\nBreakpoint [0-9]+ at 0x[0-9a-f]+: file "))) << reply;
  }
  const std::string functions = out.substr(out.find("<functions>"));
  EXPECT_TRUE(std::regex_search(functions, std::regex("SendDebugRecord\\("))) << functions;
  EXPECT_EQ(functions.find("?A0x"), std::string::npos) << functions;
  // No C++ decoration ("?Name@..."); string literals ("??_C@...") keep theirs.
  EXPECT_FALSE(std::regex_search(functions, std::regex("(^|[^?])\\?[A-Za-z][A-Za-z0-9_]*@"))) << functions;
}

struct FaultCase {
  const char *name;
  std::vector<uint8_t> code;
  uint32_t eip;            // of the faulting instruction
  const char *signal;      // as GDB names it
  const char *instruction; // as GDB disassembles it
  const char *fault;       // peisim's report
};

const FaultCase FaultCases[] = {
    {"UnmappedWrite", {0x31, 0xC0, /* xor eax, eax */ 0x89, 0x00 /* mov [eax], eax */}, Entry + 2, "SIGSEGV",
     "mov    %eax,(%eax)", "fault: unmapped write at 0x00000000"},
    {"InvalidOpcode", {0x90, /* nop */ 0x0F, 0x0B /* ud2 */}, Entry + 1, "SIGILL", "ud2", "fault: invalid opcode"},
    {"DivideError", {0x31, 0xC9, /* xor ecx, ecx */ 0xF7, 0xF1 /* div ecx */}, Entry + 2, "SIGFPE", "div    %ecx",
     "fault: divide error"},
    {"Int3", {0x90, /* nop */ 0xCC /* int3 */}, Entry + 1, "SIGTRAP", "int3", "fault: breakpoint"},
    // A continue that runs away still ends at the run's instruction budget.
    {"LoopsForever", {0xEB, 0xFE /* jmp $ */}, Entry, "SIGXCPU", "jmp    0xfff01000",
     "fault: instruction budget exhausted"},
};

class GdbFault : public GdbSession, public testing::WithParamInterface<FaultCase> {};

TEST_P(GdbFault, StopsTheDebuggerAtTheFaultingInstruction) {
  const FaultCase &c = GetParam();
  // A budget a runaway reaches soon, and a clock that cannot end it first.
  StartPeisim({"--image", WriteImage(c.code).string(), "--instruction-budget", "100000", "--time-limit", "3600"});
  const std::string out = RunGdb("", {"continue", "p/x $pc", "x/i $pc", "continue"});
  const Ended peisim = FinishPeisim();
  EXPECT_NE(out.find(std::string("Program received signal ") + c.signal), std::string::npos) << out;
  char eip[16];
  std::snprintf(eip, sizeof eip, "0x%08x", c.eip);
  EXPECT_EQ(HexAfter(out, "\\$1 ="), eip) << out;
  EXPECT_NE(out.find(std::string(eip) + ":\t" + c.instruction), std::string::npos) << out;
  EXPECT_NE(out.find(std::string("Program terminated with signal ") + c.signal), std::string::npos) << out;
  EXPECT_EQ(peisim.status, 1) << peisim.err;
  EXPECT_NE(peisim.out.find(c.fault), std::string::npos) << peisim.out;
}

INSTANTIATE_TEST_SUITE_P(Faults, GdbFault, testing::ValuesIn(FaultCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(GdbSession, KillEndsTheRunAndDetachLetsItFinish) {
  StartPeisim({});
  const std::string killed = RunGdb(DEBUG_FILE, {"break OnReadOnlyVariable2Installed", "continue", "kill"});
  Ended peisim = FinishPeisim();
  EXPECT_NE(killed.find("[Inferior 1 (Remote target) killed]"), std::string::npos) << killed;
  EXPECT_EQ(peisim.status, 1);
  EXPECT_NE(peisim.out.find("fault: stopped by the debugger"), std::string::npos) << peisim.out;
  EXPECT_NE(peisim.out.find("entry: EFI_SUCCESS"), std::string::npos) << peisim.out;  // the report still comes

  StartPeisim({});
  const std::string detached = RunGdb(DEBUG_FILE, {"break OnReadOnlyVariable2Installed", "continue", "detach"});
  peisim = FinishPeisim();
  EXPECT_NE(detached.find("Breakpoint 1, OnReadOnlyVariable2Installed"), std::string::npos) << detached;
  EXPECT_NE(detached.find("[Inferior 1 (Remote target) detached]"), std::string::npos) << detached;
  EXPECT_EQ(peisim.status, 0) << peisim.err;
  EXPECT_NE(peisim.out.find("notification 1: EFI_SUCCESS (0x00000000)"), std::string::npos) << peisim.out;
}

// A debugger that never comes, and a port that is taken, end peisim with
// one line and no run.
TEST_F(GdbSession, NoDebuggerOrNoPortIsOneLineAndNoRun) {
  Child waiting({PEISIM, "--gdb", "0", "--gdb-wait", "1"}, dir_ / "wait.out", dir_ / "wait.err");
  EXPECT_EQ(waiting.Wait(20s), 2);
  EXPECT_TRUE(std::regex_search(ReadText(dir_ / "wait.err"),
                                std::regex("peisim: no debugger connected to 127\\.0\\.0\\.1:[0-9]+ within 1 s\n$")))
      << ReadText(dir_ / "wait.err");
  EXPECT_EQ(ReadText(dir_ / "wait.out"), "");

  const int taken = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr *>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));
  Child refused({PEISIM, "--gdb", port}, dir_ / "port.out", dir_ / "port.err");
  EXPECT_EQ(refused.Wait(20s), 2);
  close(taken);
  EXPECT_NE(ReadText(dir_ / "port.err").find("cannot listen on 127.0.0.1:" + port), std::string::npos)
      << ReadText(dir_ / "port.err");
}

// A client that speaks the protocol by hand, with a timeout on every read.
class RawClient {
 public:
  explicit RawClient(const std::string &port) {
    socket_ = socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{10, 0};
    setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(std::stoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(socket_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  }
  ~RawClient() { close(socket_); }
  bool Connected() const { return connected_; }
  void Send(const std::string &bytes) { ASSERT_EQ(send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }
  // Reads until expected has come (true), the peer closes or a read times out.
  bool Expect(const std::string &expected) {
    while (received_.find(expected) == std::string::npos) {
      char buffer[4096];
      const ssize_t count = recv(socket_, buffer, sizeof buffer, 0);
      if (count <= 0) return false;
      received_.append(buffer, size_t(count));
    }
    received_.erase(0, received_.find(expected) + expected.size());
    return true;
  }
  const std::string &Unread() const { return received_; }

 private:
  int socket_ = -1;
  bool connected_ = false;
  std::string received_;
};

TEST_F(GdbSession, BadPacketsGetErrorsAndCtrlCInterruptsARunaway) {
  // Only Ctrl-C ends this runaway: neither its budget nor its clock comes first.
  StartPeisim({"--image", WriteImage({0xEB, 0xFE /* jmp $ */}).string(), "--instruction-budget", "1000000000000",
               "--time-limit", "3600"});
  RawClient client(port_);
  ASSERT_TRUE(client.Connected());
  client.Send("$?#00");  // a bad checksum asks for the packet again
  EXPECT_TRUE(client.Expect("-")) << client.Unread();
  client.Send("$" + std::string(0x5000, 'm') + "#00");  // longer than PacketSize
  EXPECT_TRUE(client.Expect("+$E01#a6")) << client.Unread();
  client.Send("$m10,zz#ee$?#3f");  // 'm' with a bad length, then where it stands
  EXPECT_TRUE(client.Expect("+$E01#a6+$T05#b9")) << client.Unread();
  client.Send("junk\x7f$c#63");
  EXPECT_TRUE(client.Expect("+")) << client.Unread();
  client.Send("\x03");
  EXPECT_TRUE(client.Expect("$T02#b6")) << client.Unread();  // SIGINT, in the loop
  client.Send("+$k#6b");
  const Ended peisim = FinishPeisim();
  EXPECT_EQ(peisim.status, 1) << peisim.err;
  EXPECT_NE(peisim.out.find("fault: stopped by the debugger (eip 0xfff01000)"), std::string::npos) << peisim.out;
}

}  // namespace
