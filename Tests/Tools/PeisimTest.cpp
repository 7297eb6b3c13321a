// peisim as a user runs it: exit statuses, the text and JSON output, and a
// capture decoded back without the image.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "Tests/Tools/RunPeisim.h"
#include "Tests/Common/TinyImage.h"

namespace {

using namespace peisimtest;

TEST(Peisim, DefaultBootShowsTheHandedOnSetting) {
  const Result result = Peisim("");
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_NE(result.out.find("entry: EFI_SUCCESS (0x00000000)"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("notification 1: EFI_SUCCESS (0x00000000)"), std::string::npos);
  EXPECT_NE(result.out.find("name 59d1c24f-50f1-401a-b101-f33e0daed443, data 4f 00 00 80 00 00 00 00"),
            std::string::npos);
  EXPECT_NE(result.out.find("fault: none"), std::string::npos);
}

TEST(Peisim, JsonCarriesEveryField) {
  const Result result = Peisim("--json --fire 2 --efidebug 0102030405060708");
  ASSERT_EQ(result.status, 0) << result.out;
  const auto json = nlohmann::json::parse(result.out);
  EXPECT_EQ(json["entry"]["status"], "0x00000000");
  EXPECT_EQ(json["entry"]["name"], "EFI_SUCCESS");
  ASSERT_EQ(json["notifications"].size(), 2u);
  ASSERT_EQ(json["hobs"].size(), 2u);
  EXPECT_EQ(json["hobs"][1]["type"], 4);
  EXPECT_EQ(json["hobs"][1]["length"], 32);
  EXPECT_EQ(json["hobs"][1]["name"], "59d1c24f-50f1-401a-b101-f33e0daed443");
  EXPECT_EQ(json["hobs"][1]["bytes"],
            "0400200000000000" "4fc2d159f1501a40b101f33e0daed443" "0102030405060708");
  // The GUID HOB's data, and the mask it hands on: its first 4 bytes, little-endian.
  EXPECT_EQ(json["hobs"][1]["data"], "0102030405060708");
  EXPECT_EQ(json["hobs"][1]["debug_level_mask"], "0x04030201");
  EXPECT_TRUE(json["status_codes"].empty());
  EXPECT_TRUE(json["fault"].is_null());
  EXPECT_GT(json["stack_peak_bytes"].get<int>(), 0);
  EXPECT_GT(json["instructions"].get<int>(), 0);
}

TEST(Peisim, PrintAndAssertCallTheImage) {
  Result print = Peisim("--json print 0x80000000 '%a=%d %s %lx\n' str:name u32:7 wstr:wide u64:0x100000002");
  ASSERT_EQ(print.status, 0) << print.out;
  auto json = nlohmann::json::parse(print.out);
  ASSERT_EQ(json["status_codes"].size(), 1u);
  const auto &code = json["status_codes"][0];
  EXPECT_EQ(code["type"], "0x00000003");
  EXPECT_EQ(code["value"], "0x03050000");
  EXPECT_EQ(code["caller_id"], "eb00db50-c654-460f-8d7a-0e444fd32b45");
  EXPECT_EQ(code["data_type"], "9a4e9246-d553-11d5-87e2-00062945c3b9");
  EXPECT_EQ(code["size"], 13 + 105);  // the format's length + 105
  EXPECT_EQ(code["text"], "DEBUG(0x80000000): name=7 wide 100000002\n");

  Result assertion = Peisim("assert Pkg/File.c 42 'x != 0'");
  ASSERT_EQ(assertion.status, 0) << assertion.out;
  EXPECT_NE(assertion.out.find("  ASSERT Pkg/File.c(42): x != 0\n"), std::string::npos) << assertion.out;
}

TEST(Peisim, CaptureDecodesWithoutTheImage) {
  Result print = Peisim("--json print 0x40 '%a %d\n' str:gone u32:5", false);
  ASSERT_EQ(print.status, 0) << print.out;
  // The text rendered live, while the string could still be read, is shown.
  const ScratchDir scratch;
  const std::string path = scratch / "capture.json";
  std::ofstream(path) << print.out;
  Result decoded = Peisim("decode " + path, false);
  ASSERT_EQ(decoded.status, 0) << decoded.out;
  EXPECT_EQ(decoded.out, "DEBUG(0x00000040): gone 5\n");

  // Without it the record alone is decoded: the string is only an address.
  auto json = nlohmann::json::parse(print.out);
  json["status_codes"][0].erase("text");
  std::ofstream(path) << json.dump();
  decoded = Peisim("decode " + path, false);
  ASSERT_EQ(decoded.status, 0) << decoded.out;
  EXPECT_EQ(decoded.out.rfind("DEBUG(0x00000040): <pointer 0x", 0), 0u) << decoded.out;
  EXPECT_NE(decoded.out.find("> 5\n"), std::string::npos) << decoded.out;
}

TEST(Peisim, InjectedStatusesAndBadPointersAreShown) {
  Result injected = Peisim("--inject get-variable=EFI_DEVICE_ERROR");
  ASSERT_EQ(injected.status, 0) << injected.out;
  EXPECT_NE(injected.out.find("notification 1: EFI_DEVICE_ERROR (0x80000007)"), std::string::npos) << injected.out;
  EXPECT_NE(injected.out.find("hobs after the PHIT: 0"), std::string::npos);

  // DebugPrint packs the pointer and never reads it; the listener marks it.
  Result null = Peisim("print 0x80000000 '%a|' ptr:0");
  EXPECT_EQ(null.status, 0) << null.out;
  EXPECT_NE(null.out.find("DEBUG(0x80000000): <null pointer>|"), std::string::npos) << null.out;
}

TEST(Peisim, GuestFaultGivesItsReportAndStatusOne) {
  // mov dword [0xfff00000], 0: a write into flash, where the image lies.
  tiny::Spec spec;
  spec.text = {0xC7, 0x05, 0x00, 0x00, 0xF0, 0xFF, 0, 0, 0, 0, 0xC3};
  const std::vector<uint8_t> image = tiny::Build(spec);
  const ScratchDir scratch;
  const std::string path = scratch / "writes-flash.efi";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(image.data()), long(image.size()));

  const Result text = Peisim("--image " + path);
  EXPECT_EQ(text.status, 1) << text.out;
  EXPECT_NE(text.out.find("entry: did not return"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("fault: write to flash at 0xfff00000"), std::string::npos) << text.out;

  // The trace's leave line for code that faulted says it did not return.
  const Result traced = Peisim("--trace --image " + path);
  EXPECT_EQ(traced.status, 1) << traced.out;
  EXPECT_NE(traced.out.find("\n  entry point did not return\n"), std::string::npos) << traced.out;
  EXPECT_EQ(traced.out.find("returned did not return"), std::string::npos) << traced.out;

  const Result json = Peisim("--json --image " + path, false);
  EXPECT_EQ(json.status, 1);
  const auto report = nlohmann::json::parse(json.out);
  EXPECT_TRUE(report["entry"].is_null());
  EXPECT_EQ(report["fault"]["kind"], "write to flash");
  EXPECT_EQ(report["fault"]["address"], "0xfff00000");
}

// A platform that ends the run after dispatch, with no instruction at
// fault: the report names no eip, no place in the image and no
// instruction, in text and in JSON.
TEST(Peisim, AFaultNoInstructionCausedNamesNoPlace) {
  const ScratchDir scratch;
  const std::string platform = scratch / "expects-memory.toml";
  std::ofstream(platform) << "[memory]\ninstall_pei_memory = \"expected\"\n";

  const Result text = Peisim("--platform " + platform);
  EXPECT_EQ(text.status, 1) << text.out;
  EXPECT_NE(text.out.find("\nfault: permanent memory not installed: dispatch ended"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("eip"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("instruction:"), std::string::npos) << text.out;

  const Result json = Peisim("--json --platform " + platform, false);
  EXPECT_EQ(json.status, 1);
  const auto fault = nlohmann::json::parse(json.out)["fault"];
  EXPECT_EQ(fault["kind"], "permanent memory not installed");
  EXPECT_TRUE(fault["eip"].is_null()) << fault;
  EXPECT_TRUE(fault["eip_location"].is_null()) << fault;
  EXPECT_TRUE(fault["instruction"].is_null()) << fault;
  EXPECT_TRUE(fault["registers"].is_null()) << fault;
  EXPECT_EQ(fault["description"].get<std::string>().find("eip"), std::string::npos) << fault;
}

// The trace: text lines in call order, and the same stream as "calls" in
// JSON, only when asked for.
TEST(Peisim, TraceShowsEveryCallIntoThePlatform) {
  const Result text = Peisim("--trace");
  ASSERT_EQ(text.status, 0) << text.out;
  const size_t notify = text.out.find("    NotifyPpi(PeiServices=0x"), locate = text.out.find("    LocatePpi("),
               get = text.out.find("    GetVariable("), create = text.out.find("    CreateHob(");
  ASSERT_NE(notify, std::string::npos) << text.out;
  EXPECT_LT(notify, text.out.find("  entry point returned EFI_SUCCESS"));
  EXPECT_LT(text.out.find("  notification 1: "), locate);
  EXPECT_LT(locate, get);
  EXPECT_LT(get, create);
  EXPECT_NE(text.out.find("VariableName=L\"EFIDebug\""), std::string::npos);
  EXPECT_NE(text.out.find("Data=[4f 00 00 80 00 00 00 00]  from "), std::string::npos) << text.out;
  EXPECT_LT(create, text.out.find("  notification 1 returned EFI_SUCCESS (0x00000000)"));

  const Result json = Peisim("--json --trace --fire 2", false);
  ASSERT_EQ(json.status, 0) << json.out;
  const auto calls = nlohmann::json::parse(json.out)["calls"];
  std::vector<std::string> order;
  for (const auto &call : calls) {
    order.push_back(call["event"] == "service" ? call["service"].get<std::string>()
                                               : call["event"].get<std::string>() + " " + call["role"].get<std::string>());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"enter entry point", "NotifyPpi", "return entry point",
                                             "enter notification", "LocatePpi", "GetVariable", "CreateHob",
                                             "return notification", "enter notification", "LocatePpi", "GetVariable",
                                             "CreateHob", "return notification"}));
  const auto &locate2 = calls[9];
  EXPECT_EQ(locate2["depth"], 1);
  EXPECT_EQ(locate2["status"]["name"], "EFI_SUCCESS");
  EXPECT_EQ(locate2["arguments"][1]["name"], "Guid");
  EXPECT_EQ(locate2["arguments"][1]["text"], "EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID");
  EXPECT_TRUE(locate2["call_site"]["location"]["offset"].is_string());
  EXPECT_EQ(calls[8]["notification"], 2);

  EXPECT_FALSE(nlohmann::json::parse(Peisim("--json", false).out).contains("calls"));
}

// A fault in the shipped image: DebugPrint reads a missing %d argument from
// past the top of the stack, where the platform's call put its arguments.
TEST(Peisim, FaultReportReadsLikeADebugger) {
  const Result text = Peisim("print --allow-missing-args 0x40 '%d'");
  EXPECT_EQ(text.status, 1) << text.out;
  EXPECT_NE(text.out.find("fault: unmapped read at 0x00080000 (eip 0xfff"), std::string::npos) << text.out;
  for (const char *part : {"\n  eip 0xfff", "\n  instruction: ", "\n  registers: eax 0x", " eflags 0x", "\n  stack:\n"}) {
    EXPECT_NE(text.out.find(part), std::string::npos) << part << " in\n" << text.out;
  }

  const Result json = Peisim("--json print --allow-missing-args 0x40 '%d'", false);
  EXPECT_EQ(json.status, 1);
  const auto fault = nlohmann::json::parse(json.out)["fault"];
  EXPECT_EQ(fault["kind"], "unmapped read");
  EXPECT_EQ(fault["address"], "0x00080000");
  EXPECT_EQ(fault["registers"].size(), 16u);
  EXPECT_EQ(fault["registers"]["eip"], fault["eip"]);
  EXPECT_EQ(fault["stack"][0]["address"], fault["registers"]["esp"]);
  EXPECT_TRUE(fault["eip_location"]["offset"].is_string());
  EXPECT_TRUE(fault["address_location"].is_null());  // the stack is no part of the image
  EXPECT_FALSE(fault["instruction"]["text"].get<std::string>().empty());
  EXPECT_TRUE(fault["eflags_set"].is_array());
}

TEST(Peisim, CallIntoAnImageWithoutTheRoutineIsBadInput) {
  tiny::Spec spec;
  spec.text = {0x31, 0xC0, 0xC3};  // xor eax, eax; ret
  const std::vector<uint8_t> image = tiny::Build(spec);
  const ScratchDir scratch;
  const std::string path = scratch / "no-exports.efi";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(image.data()), long(image.size()));
  EXPECT_EQ(Peisim("--image " + path).status, 0);
  const Result print = Peisim("print --image " + path + " 0x80000000 text");
  EXPECT_EQ(print.status, 2) << print.out;
  EXPECT_EQ(print.out, "peisim: " + path + ": the image does not export DebugPrint\n");
}

// The exit-status contract: 0 for a clean run with nothing on stderr, 1 for
// a guest fault and 2 for bad input, each with exactly one short line on
// stderr; with --json, stdout is one parseable document either way. No
// stream carries raw control bytes.
TEST(Peisim, ExitStatusContractHoldsForEveryInput) {
  const ScratchDir scratch;
  const std::string &dir = scratch.Path();
  const std::string missing = dir + "/no-such-image.efi";
  const std::string garbage = dir + "/garbage.efi";
  std::ofstream(garbage) << "MZ not really";
  const std::string capture = dir + "/contract-capture.txt";
  std::ofstream(capture) << "3 0x03050000\n";
  std::string manyArguments;
  for (int i = 0; i < 1100; ++i) manyArguments += " u32:1";
  const std::string longHex(100000, 'a');

  const struct {
    std::string arguments;
    int status;
  } rows[] = {
      // Guest text that is not printable UTF-8: shown, never an abort.
      {"--json print 0x80000000 %a ptr:0xfff0029d", 0},  // %a into the image's code
      {"print 0x80000000 %a ptr:0xfff0029d", 0},
      {"--json print 0x40 %a 'str:caf\xff'", 0},
      {"--json assert '\xff.c' 1 x", 0},
      // A path is arbitrary bytes too: the report names it printable.
      {"--coverage '" + dir + "/coverage\x1b[2J'", 0},
      // Paths that are not regular files.
      {"--image " + dir, 2},
      {"--json --image " + dir, 2},
      {"decode " + dir, 2},
      {"decode /dev/zero", 2},
      {"--image " + missing, 2},
      {"--image " + garbage, 2},
      {"decode " + missing, 2},
      // A print the module cannot run as typed.
      {"print 0x40 x" + manyArguments, 2},
      {"print 0x40 '%d %a'", 2},
      {"print 0x40 %ld u32:5", 2},
      {"--json print 0x40 %ld u32:5", 2},
      {"print 0x80000000 '%d' int:4", 2},
      // An expert's choice: the module reads past the stack top, and faults.
      {"print --allow-missing-args 0x40 '%d'", 1},
      // Values and options.
      {"--efidebug " + longHex + "1", 2},
      {"--efidebug 123", 2},
      {"--instruction-budget 0", 2},
      {"--time-limit 0", 2},
      {"--time-limit 3601", 2},
      {"--efidebug 00 --no-efidebug", 2},
      {"--bogus", 2},
      {"--json --bogus", 2},
      {"--inject install-ppi=0", 2},
      {"--inject get-variable=EFI_NOPE", 2},
      {"--ppi sometimes", 2},
      {"--ppi " + longHex, 2},
      {"--gdb 65536", 2},
      {"--gdb -1", 2},
      {"--gdb-wait 5", 2},  // without --gdb
      {"--gdb 0 --gdb-wait 0", 2},
      // Boot options mean nothing to decode.
      {"--efidebug 00 decode " + capture, 2},
      {"--fire 2 decode " + capture, 2},
      {"--gdb 0 decode " + capture, 2},
  };
  for (const auto &row : rows) {
    const std::string shown = row.arguments.substr(0, 80);
    const Streams result = PeisimStreams(row.arguments);
    EXPECT_EQ(result.status, row.status) << shown << ": " << result.err;
    EXPECT_FALSE(HasRawControls(result.out)) << shown;
    EXPECT_FALSE(HasRawControls(result.err)) << shown;
    if (row.status != 0) {
      EXPECT_EQ(Lines(result.err), 1u) << shown << ": " << result.err;
      EXPECT_EQ(result.err.rfind("peisim: ", 0), 0u) << shown << ": " << result.err;
      EXPECT_LT(result.err.size(), 400u) << shown;
    } else {
      EXPECT_EQ(result.err, "") << shown;
    }
    if (row.arguments.find("--json") != std::string::npos) {
      const auto json = nlohmann::json::parse(result.out, nullptr, false);
      ASSERT_FALSE(json.is_discarded()) << shown << ": " << result.out;
      EXPECT_EQ(json.contains("error"), row.status == 2) << shown;
    }
  }
}

TEST(Peisim, GuestTextIsShownPrintableWithItsBytesKept) {
  // ESC [2J (clear screen), DEL, the C1 control U+0085 and a byte that is
  // not UTF-8, around printable text.
  const std::string arguments = "print 0x40 '%a|\xe2\x82\xac' 'str:\x1b[2J\x7f\xc2\x85ok\xff'";
  const std::string shown = "DEBUG(0x00000040): \\x1b[2J\\x7f\\xc2\\x85ok\\xff|\xe2\x82\xac";
  const Streams text = PeisimStreams(arguments);
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("  " + shown + "\n"), std::string::npos) << text.out;

  const Streams json = PeisimStreams("--json " + arguments);
  ASSERT_EQ(json.status, 0) << json.err;
  const auto code = nlohmann::json::parse(json.out)["status_codes"][0];
  EXPECT_EQ(code["text"], shown);
  // The record as sent: ErrorLevel, the pointer, then the format's own bytes.
  const std::string data = code["data"];
  EXPECT_NE(data.find("25617ce282ac00"), std::string::npos) << data;  // "%a|€" and its NUL
}

TEST(Peisim, HelpListsEveryOptionAndTheExitStatuses) {
  const Result help = Peisim("--help");
  ASSERT_EQ(help.status, 0);
  for (const char *option : {"--image", "--efidebug", "--debug-mask", "--no-efidebug", "--ppi", "--fire", "--inject",
                             "--no-services-pointer", "--json", "--version", "print", "assert", "decode",
                             "Exit status: 0", "1 when the guest faulted", "2 for bad input"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  const Result version = Peisim("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("peisim ", 0), 0u) << version.out;
  EXPECT_EQ(Lines(version.out), 1u);
}

// Every command's help gives its own exit statuses and examples of itself.
TEST(Peisim, EachCommandsHelpGivesItsExitStatusesAndExamples) {
  const std::string peisim = PEISIM, decode = PEISIM_DECODE, fvtool = FVTOOL;
  const struct {
    std::string command;  // run with --help
    std::string name;     // what each example runs
    std::string exitOne;  // empty: the command never exits 1
    std::string shown;    // more the help must say
  } cases[] = {
      {peisim, "peisim", "1 when the guest faulted", "3 when the guest reset the system"},
      {peisim + " print", "peisim", "1 when the guest faulted", "peisim print 0x40 "},
      {peisim + " assert", "peisim", "1 when the guest faulted", "peisim assert "},
      {peisim + " decode", "peisim decode", "", "@SC: 00000001 03101019 00000000 - -"},
      {decode, "peisim-decode", "", "@SC: 00000001 03101019 00000000 - -"},
      {fvtool, "fvtool", "1 when a check of the listing failed", "fvtool list "},
      {fvtool + " ffs", "fvtool ffs", "", "--guid"},
      {fvtool + " build", "fvtool build", "", "fvtool build "},
      {fvtool + " list", "fvtool list", "1 when a check fails", "fvtool list "},
  };
  for (const auto &c : cases) {
    const Result help = Shell(c.command + " --help");
    ASSERT_EQ(help.status, 0) << c.command;
    const std::string &text = help.out;
    EXPECT_EQ(Occurrences(text, "Exit status: 0 when all is well, "), 1u) << c.command << ":\n" << text;
    EXPECT_NE(text.find("2 for bad input"), std::string::npos) << c.command;
    if (c.exitOne.empty()) {
      EXPECT_EQ(text.find(", 1 "), std::string::npos) << c.command << ":\n" << text;
    } else {
      EXPECT_NE(text.find(c.exitOne), std::string::npos) << c.command << ":\n" << text;
    }
    EXPECT_NE(text.find(c.shown), std::string::npos) << c.command << ":\n" << text;
    const size_t examples = text.find("\nExamples:\n");
    ASSERT_NE(examples, std::string::npos) << c.command << ":\n" << text;
    // Each example is a command line, then what it shows, indented deeper.
    std::istringstream lines(text.substr(examples + 11));
    size_t count = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("      ", 0) == 0) continue;
      ASSERT_EQ(line.rfind("  ", 0), 0u) << c.command << ": " << line;
      EXPECT_NE((line + " ").find(" " + c.name + " "), std::string::npos) << c.command << ": " << line;
      ++count;
    }
    EXPECT_GE(count, 2u) << c.command;
  }

  // What the decode help shows of its console record is what it prints.
  const Result echoed = Shell("echo '@SC: 00000001 03101019 00000000 - -' | " + peisim + " decode 2>/dev/null");
  EXPECT_EQ(echoed.out, "STATUS type=0x00000001 value=0x03101019 instance=0 data=none\n");
  EXPECT_NE(Peisim("decode --help").out.find("from a pipe: " + echoed.out.substr(0, echoed.out.size() - 1)),
            std::string::npos);
}

// A line the parser refuses sends the reader to the help of the command
// it gave, by the name that tool answers to, and that help exists.
TEST(Peisim, RefusedLinesNameTheHelpOfTheirOwnCommand) {
  const std::string peisim = PEISIM, decode = PEISIM_DECODE, fvtool = FVTOOL;
  const struct {
    std::string tool, arguments, prefix, help;  // help: the command line whose --help is named
  } cases[] = {
      {peisim, "--bogus", "peisim: ", "peisim"},
      {peisim, "print", "peisim: ", "peisim print"},
      {peisim, "--trace assert a.c", "peisim: ", "peisim assert"},
      {peisim, "decode --bogus", "peisim: ", "peisim decode"},
      {peisim, "--json decode --bogus", "{\"error\":", "peisim decode"},
      {decode, "--bogus", "peisim-decode: ", "peisim-decode"},
      {fvtool, "", "fvtool: ", "fvtool"},
      {fvtool, "list", "fvtool: ", "fvtool list"},
  };
  for (const auto &c : cases) {
    const Streams run = ToolStreams(c.tool, c.arguments);
    EXPECT_EQ(run.status, 2) << c.arguments;
    const std::string &line = c.prefix[0] == '{' ? run.out : run.err;
    EXPECT_EQ(line.rfind(c.prefix, 0), 0u) << c.arguments << ": " << line;
    EXPECT_TRUE(Has(line, " (see " + c.help + " --help)")) << c.arguments << ": " << line;
    const std::string command = c.help.find(' ') == std::string::npos ? "" : c.help.substr(c.help.find(' ') + 1);
    EXPECT_EQ(Shell(c.tool + " " + command + " --help").status, 0) << c.help;
  }
}

// An unknown option is the fault a refused line names, in every tool and
// command, though the line also lacks what is required (IMAGE, a command
// word) or breaks a rule between options; words left over are named in
// the line's order.
TEST(Peisim, RefusedLinesNameAnUnknownOptionFirst) {
  const std::string peisim = PEISIM, decode = PEISIM_DECODE, fvtool = FVTOOL, imagecheck = IMAGECHECK,
                    debugfile = DEBUGFILE;
  const struct {
    std::string tool, arguments, line;
  } cases[] = {
      {imagecheck, "--bogus", "imagecheck: The following argument was not expected: --bogus (see imagecheck --help)"},
      {fvtool, "--bogus", "fvtool: The following argument was not expected: --bogus (see fvtool --help)"},
      {fvtool, "list --bogus", "fvtool: The following argument was not expected: --bogus (see fvtool list --help)"},
      {debugfile, "--bogus", "debugfile: The following argument was not expected: --bogus (see debugfile --help)"},
      {debugfile, "names --bogus",
       "debugfile: The following argument was not expected: --bogus (see debugfile names --help)"},
      {peisim, "--image a.efi --fv b.fv --bogus",
       "peisim: The following argument was not expected: --bogus (see peisim --help)"},
      {peisim, "--fire 0 --bogus", "peisim: The following argument was not expected: --bogus (see peisim --help)"},
      {decode, "--bogus", "peisim-decode: The following argument was not expected: --bogus (see peisim-decode --help)"},
      {peisim, "a b c", "peisim: The following arguments were not expected: a b c (see peisim --help)"},
      {fvtool, "list a b --bogus c",
       "fvtool: The following arguments were not expected: b --bogus c (see fvtool list --help)"},
  };
  for (const auto &c : cases) {
    const Streams run = ToolStreams(c.tool, c.arguments);
    EXPECT_EQ(run.status, 2) << c.arguments;
    EXPECT_EQ(run.err, c.line + "\n") << c.tool << " " << c.arguments;
  }
}

TEST(Peisim, DebugMaskIsTheVariableInStoredOrder) {
  // 0x80000004 stored little-endian, then four zero bytes: the HOB carries them.
  const Result mask = Peisim("--debug-mask 0x80000004");
  ASSERT_EQ(mask.status, 0) << mask.out;
  EXPECT_NE(mask.out.find("data 04 00 00 80 00 00 00 00"), std::string::npos) << mask.out;
  // The level the mask lets through is reported; one it does not, not.
  EXPECT_NE(Peisim("--debug-mask 0x80000004 print 0x4 shown").out.find("DEBUG(0x00000004): shown"),
            std::string::npos);
  EXPECT_NE(Peisim("--debug-mask 0x80000004 print 0x40 hidden").out.find("status codes: 0"), std::string::npos);
  EXPECT_EQ(Peisim("--debug-mask 0x80000004 --efidebug 00").status, 2);
  EXPECT_EQ(Peisim("--debug-mask 0x100000000").status, 2);
}

// A print that sends nothing says why, in its text and in its JSON; one
// that is sent says nothing of the kind.
TEST(Peisim, PrintThatSendsNothingSaysWhy) {
  std::string overflow = "'";
  for (int index = 0; index < 25; ++index) overflow += "%d";
  overflow += "'";
  for (int index = 0; index < 25; ++index) overflow += " u32:1";
  struct Case {
    std::string arguments;
    std::string reason;  // empty: the message is sent
    std::string text;
  };
  const Case cases[] = {
      // EFIDebug 4f 00 00 80 by default: mask 0x8000004F.
      {"print 0x100 x", "masked", "level 0x00000100 is not in mask 0x8000004F"},
      {"--no-efidebug print 0x10 x", "masked", "level 0x00000010 is not in mask 0xC000004F"},
      {"--debug-mask 0 print 0x80000000 x", "masked", "level 0x80000000 is not in mask 0x00000000"},
      {"print 0 x", "masked", "level 0x00000000 is not in mask 0x8000004F"},
      {"print 0x80000000 " + std::string(104, 'f'), "format-too-long", "the format is 104 characters, over the 103"},
      {"print 0x80000000 " + overflow, "arguments-overflow", "the arguments overflow the record's 96 bytes"},
      {"print 0x80000000 " + std::string(103, 'f'), "", ""},
      {"--no-efidebug print 0x80000000 x", "", ""},
      {"print 0x40 x", "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arguments.substr(0, 60));
    const Result text = Peisim(c.arguments);
    ASSERT_EQ(text.status, 0) << text.out;
    const Result json = Peisim("--json " + c.arguments, false);
    ASSERT_EQ(json.status, 0) << json.out;
    const auto notSent = nlohmann::json::parse(json.out)["not_sent"];
    if (c.reason.empty()) {
      EXPECT_EQ(text.out.find("nothing sent"), std::string::npos) << text.out;
      EXPECT_TRUE(notSent.is_null()) << notSent;
      continue;
    }
    EXPECT_NE(text.out.find("nothing sent: " + c.text), std::string::npos) << text.out;
    EXPECT_EQ(notSent["reason"], c.reason);
    EXPECT_EQ(std::string(notSent["text"]).rfind(c.text, 0), 0u) << notSent;
  }
  // The overflow's assertion is still reported.
  EXPECT_NE(Peisim("print 0x80000000 " + overflow).out.find("(CHAR8 *)BaseListMarker <= FormatString"),
            std::string::npos);
}

// Each status code of the JSON report says what its record holds; a debug
// message the mask it passed, the one DebugPrint read (EFIDebug's first 4
// bytes, little-endian, or 0xC000004F when it cannot be read).
TEST(Peisim, JsonStatusCodesSayWhatTheirRecordsHold) {
  const struct {
    std::string arguments;
    nlohmann::json expected;  // fields of the last status code
  } cases[] = {
      {"print 0x40 'x %d' u32:3",
       {{"kind", "debug_message"}, {"level", "0x00000040"}, {"mask", "0x8000004f"}, {"format", "x %d"},
        {"truncated", false}}},
      {"--debug-mask 0x80000004 print 0x4 x", {{"kind", "debug_message"}, {"level", "0x00000004"}, {"mask", "0x80000004"}}},
      {"--no-efidebug print 0x80000000 x", {{"kind", "debug_message"}, {"mask", "0xc000004f"}}},
      {"--ppi never print 0x80000000 x", {{"kind", "debug_message"}, {"mask", "0xc000004f"}}},
      {"assert foo.c 12 'x != 0'",
       {{"kind", "assertion"}, {"file", "foo.c"}, {"line", 12}, {"expression", "x != 0"}, {"truncated", false}}},
      {"--inject create-hob=EFI_OUT_OF_RESOURCES",
       {{"kind", "assertion"}, {"file", "MdePkg/Library/PeiHobLib/HobLib"}, {"expression", "Hob != ((void *) 0)"}}},
  };
  for (const auto &c : cases) {
    const Result json = Peisim("--json " + c.arguments, false);
    ASSERT_EQ(json.status, 0) << c.arguments << ": " << json.out;
    const auto codes = nlohmann::json::parse(json.out)["status_codes"];
    ASSERT_FALSE(codes.empty()) << c.arguments;
    for (const auto &[field, value] : c.expected.items()) {
      EXPECT_EQ(codes.back()[field], value) << c.arguments << ": " << field << " in " << codes.back();
    }
    EXPECT_FALSE(codes.back().contains("source")) << c.arguments;
  }

  // decode reads the mask back from the report, and places its records on
  // the line the document starts on.
  ScratchDir scratch;
  const Result report = Peisim("--json --debug-mask 0x80000004 print 0x4 x > " + scratch / "run.json");
  ASSERT_EQ(report.status, 0) << report.out;
  const Streams decoded = PeisimStreams("decode --json " + scratch / "run.json");
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  const auto record = nlohmann::json::parse(decoded.out);
  EXPECT_EQ(record["mask"], "0x80000004");
  EXPECT_EQ(record["source_line"], 1);
  EXPECT_EQ(record["prefix"], "");
}

// A library call in the trace names its parameters, shows its strings and
// DebugPrint's variable arguments as its format takes them, and gives the
// VOID routines no status.
TEST(Peisim, TraceNamesLibraryCallsAndTheirStrings) {
  const Result print = Peisim("--trace print 0x40 '%a=%d %-*x %lx|' str:name u32:7 u32:5 u32:0x1f u64:0x100000002");
  ASSERT_EQ(print.status, 0) << print.out;
  EXPECT_NE(print.out.find("call: DebugPrint(ErrorLevel=0x00000040, Format=0x"), std::string::npos) << print.out;
  EXPECT_NE(print.out.find(" \"%a=%d %-*x %lx|\", %a=0x"), std::string::npos) << print.out;
  // A '*' value, then the conversion it widens: 0x1f left-justified in 5.
  EXPECT_NE(print.out.find(" \"name\", %d=7, *=5, %-*x=1f   , %lx=100000002)"), std::string::npos) << print.out;
  EXPECT_NE(print.out.find("\n  call returned\n"), std::string::npos) << print.out;

  const Result assertion = Peisim("--trace assert foo.c 12 'x != 0'");
  ASSERT_EQ(assertion.status, 0) << assertion.out;
  EXPECT_NE(assertion.out.find("call: DebugAssert(FileName=0x"), std::string::npos) << assertion.out;
  EXPECT_NE(assertion.out.find(" \"foo.c\", LineNumber=12, Description=0x"), std::string::npos) << assertion.out;
  EXPECT_NE(assertion.out.find(" \"x != 0\")"), std::string::npos) << assertion.out;
  EXPECT_NE(assertion.out.find("\n  call returned\n"), std::string::npos) << assertion.out;

  // A service whose callback ran out of instructions did not return, after
  // what ran inside it: NotifyPpi runs the notification at once (--ppi before).
  const Result inside = Peisim("--ppi before --trace --instruction-budget 30");
  EXPECT_EQ(inside.status, 1) << inside.out;
  const size_t notification = inside.out.find("\n      notification 1 did not return\n");
  EXPECT_NE(notification, std::string::npos) << inside.out;
  const size_t notifyPpi = inside.out.find("\n    NotifyPpi did not return\n");
  EXPECT_GT(notifyPpi, notification) << inside.out;
  // The entry point that called NotifyPpi did not return either.
  EXPECT_GT(inside.out.find("\n  entry point did not return\n"), notifyPpi) << inside.out;

  // A DebugPrint that faults (its '%d' read past the stack) did not return.
  const Result fault = Peisim("--trace print --allow-missing-args 0x40 '%d'");
  EXPECT_EQ(fault.status, 1) << fault.out;
  EXPECT_NE(fault.out.find("\n  call did not return\n"), std::string::npos) << fault.out;

  // In JSON the VOID routine's return has no status; the entry point's has.
  const Result json = Peisim("--json --trace print 0x40 '%a' str:x", false);
  ASSERT_EQ(json.status, 0) << json.out;
  size_t calls = 0;
  const auto report = nlohmann::json::parse(json.out);
  for (const auto &event : report["calls"]) {
    if (event["event"] != "return") continue;
    EXPECT_TRUE(event["returned"]);
    if (event["role"] == "call") {
      ++calls;
      EXPECT_FALSE(event.contains("status")) << event;
    } else {
      EXPECT_EQ(event["status"]["name"], "EFI_SUCCESS") << event;
    }
  }
  EXPECT_EQ(calls, 1u);
}

}  // namespace
