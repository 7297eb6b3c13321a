// The remote protocol without a socket: framing, and every packet the target
// answers against a small held machine, bad ones included.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "GdbStub/Packets.h"
#include "GdbStub/Target.h"

namespace {

using gdb::Received;
using Kind = Received::Kind;

TEST(Packets, FramesWithTheChecksumAndEscapesTheMarkers) {
  EXPECT_EQ(gdb::Frame("OK"), "$OK#9a");  // 'O' + 'K' = 0x9a
  // '#', '$', '}' and '*' go as '}' and the byte XOR 0x20.
  const std::string framed = gdb::Frame(std::string("a#b$c}d*", 8));
  EXPECT_EQ(framed.substr(0, 13), "$a}\x03" "b}\x04" "c}]d}\x0a");

  // Fed a byte at a time, the frame reads back as the escaped data.
  gdb::PacketReader reader;
  std::vector<Received> out;
  for (char c : framed) reader.Feed(std::string_view(&c, 1), out);
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].kind, Kind::Packet);
  const auto bytes = gdb::Unescape(out[0].data);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "a#b$c}d*");
}

TEST(Packets, ReadsAcksInterruptsAndBadPacketsBetweenPackets) {
  gdb::PacketReader reader;
  std::vector<Received> out;
  const std::string tooLong = "$" + std::string(16 * 1024 + 1, 'm') + "#00";  // past the 16 KiB a packet may hold
  reader.Feed("+noise-\x03$g#67$g#00", out);
  reader.Feed(tooLong + "$?#3", out);
  reader.Feed("f", out);  // the checksum's second digit comes late
  std::vector<Kind> kinds;
  for (const Received &item : out) kinds.push_back(item.kind);
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Ack, Kind::Nak, Kind::Interrupt, Kind::Packet, Kind::BadChecksum,
                                      Kind::TooLong, Kind::Packet}));
  EXPECT_EQ(out[3].data, "g");
  EXPECT_EQ(out[6].data, "?");
  EXPECT_FALSE(gdb::Unescape("ab}"));  // ends inside an escape
}

// Registers as given, segment registers fixed; memory: 0x100 writable
// bytes at 0x1000 and 0x100 read-only ones at 0x2000.
class FakeMachine : public emu::HeldMachine {
 public:
  emu::CpuState state{.eax = 0x11223344, .esp = 0x7fff4, .eip = 0xfff002ef, .eflags = 0x246, .cs = 8, .ss = 0x10};
  std::map<uint32_t, uint8_t> memory;

  FakeMachine() {
    for (uint32_t at = 0; at < 0x100; ++at) memory[0x1000 + at] = uint8_t(at), memory[0x2000 + at] = 0xCC;
  }
  emu::CpuState Registers() const override { return state; }
  bool MaySetRegister(size_t index, uint32_t value) const override {
    return index < 10 || state.*emu::Registers[index].value == value;
  }
  bool SetRegister(size_t index, uint32_t value) override {
    if (!MaySetRegister(index, value)) return false;
    state.*emu::Registers[index].value = value;
    return true;
  }
  size_t ReadMemory(uint32_t address, std::span<uint8_t> out) const override {
    size_t count = 0;
    for (; count < out.size() && memory.count(address + uint32_t(count)) != 0; ++count) {
      out[count] = memory.at(address + uint32_t(count));
    }
    return count;
  }
  bool WriteMemory(uint32_t address, std::span<const uint8_t> bytes) override {
    if (address < 0x1000 || address + bytes.size() > 0x1100) return false;
    for (size_t index = 0; index < bytes.size(); ++index) memory[address + uint32_t(index)] = bytes[index];
    return true;
  }
};

class TargetTest : public testing::Test {
 protected:
  std::string Reply(std::string_view packet) {
    const auto answer = target.Handle(packet, machine);
    return answer.reply.value_or("<none>");
  }
  FakeMachine machine;
  gdb::Target target{0xeff00000};
};

TEST_F(TargetTest, RegistersGoInGdbsI386OrderLittleEndian) {
  const std::string g = Reply("g");
  ASSERT_EQ(g.size(), 16u * 8);
  EXPECT_EQ(g.substr(0, 8), "44332211");         // eax
  EXPECT_EQ(g.substr(4 * 8, 8), "f4ff0700");     // esp, the fifth
  EXPECT_EQ(g.substr(8 * 8, 16), "ef02f0ff46020000");  // eip, eflags
  EXPECT_EQ(g.substr(10 * 8, 16), "0800000010000000");  // cs, ss
  EXPECT_EQ(Reply("p8"), "ef02f0ff");
  EXPECT_EQ(Reply("p1f"), "xxxxxxxx");  // GDB's x87 and SSE registers: not on this target

  EXPECT_EQ(Reply("P0=78563412"), "OK");
  EXPECT_EQ(machine.state.eax, 0x12345678u);
  EXPECT_EQ(Reply("Pa=10000000"), "E02");  // cs to 0x10: refused
  EXPECT_EQ(Reply("Pa=08000000"), "OK");   // unchanged is fine
  // G with more than this target's 16 registers, as GDB sends them.
  std::string all = g;
  all.replace(8, 8, "efbeadde");  // ecx
  EXPECT_EQ(Reply("G" + all + std::string(40, '0')), "OK");
  EXPECT_EQ(machine.state.ecx, 0xdeadbeefu);

  // A G the target refuses (ss to 0x18, after new values for eax to eip)
  // changes nothing.
  std::string refused = std::string(9 * 8, '1') + all.substr(9 * 8);
  refused.replace(11 * 8, 8, "18000000");
  EXPECT_EQ(Reply("G" + refused), "E02");
  EXPECT_EQ(Reply("g"), all);
}

TEST_F(TargetTest, MemoryReadsWhatIsMappedAndWritesWhereTheGuestMay) {
  EXPECT_EQ(Reply("m1000,4"), "00010203");
  EXPECT_EQ(Reply("m10fe,8"), "feff");  // the part before the end of the mapping
  EXPECT_EQ(Reply("m3000,4"), "E03");
  EXPECT_EQ(Reply("M1010,2:abcd"), "OK");
  EXPECT_EQ(Reply("m1010,2"), "abcd");
  // X carries binary, '}' escaping: 0x23 ('#') and 0x7d ('}') here.
  EXPECT_EQ(Reply(std::string("X1020,3:}\x03}]A")), "OK");
  EXPECT_EQ(Reply("m1020,3"), "237d41");
  EXPECT_EQ(Reply("X1020,0:"), "OK");  // GDB's probe for X
  EXPECT_EQ(Reply("M2000,1:00"), "E03");  // read-only
}

// Malformed packets get an error; unknown ones the empty reply that says
// "not supported"; none stops the target or changes the machine.
TEST_F(TargetTest, BadPacketsGetAnErrorReply) {
  const struct {
    const char *packet;
    const char *reply;
  } cases[] = {
      {"m", "E01"},          {"mzz,4", "E01"},        {"m1000", "E01"},       {"m123456789,4", "E01"},
      {"M1000,2:abc", "E01"}, {"M1000,2:abcdef", "E01"}, {"M1000,1", "E01"},  {"X1000,2:}", "E01"},
      {"X1000,2:abc", "E01"}, {"P8", "E01"},           {"P8=1234", "E01"},     {"Pzz=00000000", "E01"},
      {"P20=00000000", "E02"}, {"pq", "E01"},           {"G0011", "E01"},       {"Z0,zz,1", "E01"},
      {"Z0", "E01"},          {"Z2,1000,4", ""},       {"z3,1000,4", ""},      {"Cxx", "E01"},
      {"S05;zz", "E01"},      {"cqq", "E01"},          {"vFlashErase:0,1", ""}, {"qXfer:features:read:a.xml:0,10", "E00"},
      {"qXfer:features:read:target.xml", "E01"},        {"", ""},              {"\x01\xff", ""},
  };
  const emu::CpuState before = machine.state;
  for (const auto &c : cases) {
    const auto answer = target.Handle(c.packet, machine);
    EXPECT_EQ(answer.reply.value_or("<none>"), c.reply) << c.packet;
    EXPECT_EQ(answer.next, gdb::Target::Next::Serve) << c.packet;
  }
  EXPECT_EQ(Reply("g").substr(0, 8), "44332211");
  EXPECT_EQ(machine.state.eip, before.eip);
}

TEST_F(TargetTest, BreakpointsAndStepsSayWhereTheRunStops) {
  EXPECT_TRUE(target.StopsAt(0x1234));  // the first instruction
  target.StoppedAt(0x1234);
  EXPECT_EQ(Reply("?"), "T05");

  EXPECT_EQ(Reply("Z0,fff00300,1"), "OK");
  EXPECT_EQ(Reply("Z0,fff00300,1"), "OK");  // idempotent
  EXPECT_EQ(Reply("Z1,fff00310,1"), "OK");
  auto answer = target.Handle("c", machine);
  EXPECT_EQ(answer.next, gdb::Target::Next::Resume);
  EXPECT_FALSE(answer.reply);
  EXPECT_FALSE(target.StopsAt(0x1235));
  EXPECT_TRUE(target.StopsAt(0xfff00300));
  target.StoppedAt(0xfff00300);
  EXPECT_EQ(Reply("?"), "T05");  // the debugger did not ask for swbreak

  EXPECT_EQ(Reply("z0,fff00300,1"), "OK");
  EXPECT_EQ(Reply("z0,fff00300,1"), "OK");
  EXPECT_FALSE(target.StopsAt(0xfff00300));
  EXPECT_TRUE(target.StopsAt(0xfff00310));

  // Resuming at an address moves EIP there first; a step stops anywhere.
  answer = target.Handle("S05;fff00400", machine);
  EXPECT_EQ(answer.next, gdb::Target::Next::Resume);
  EXPECT_EQ(machine.state.eip, 0xfff00400u);
  EXPECT_TRUE(target.StopsAt(0x42));
  target.StoppedAt(0x42);
  EXPECT_FALSE(target.StopsAt(0x43));

  EXPECT_EQ(target.Handle("D", machine).next, gdb::Target::Next::Detach);
  EXPECT_EQ(target.Handle("k", machine).next, gdb::Target::Next::Kill);
  EXPECT_EQ(target.Handle("vKill;1", machine).next, gdb::Target::Next::Kill);
}

TEST_F(TargetTest, BreakpointsAreBounded) {
  for (size_t index = 0; index < 1024; ++index) {  // the bound on breakpoints
    char packet[32];
    std::snprintf(packet, sizeof packet, "Z0,%zx,1", 0x10000 + index);
    ASSERT_EQ(Reply(packet), "OK") << index;
  }
  EXPECT_EQ(Reply("Z0,1,1"), "E04");
  EXPECT_EQ(Reply("Z0,10000,1"), "OK");  // already there
}

TEST_F(TargetTest, StopRepliesNameTheReason) {
  EXPECT_EQ(Reply("qSupported:multiprocess+;swbreak+;hwbreak+;xmlRegisters=i386"),
            "PacketSize=4000;QStartNoAckMode+;qXfer:features:read+;swbreak+;hwbreak+");
  EXPECT_EQ(Reply("Z0,100,1"), "OK");
  EXPECT_EQ(Reply("Z1,200,1"), "OK");
  target.StoppedAt(0x100);
  EXPECT_EQ(Reply("?"), "T05swbreak:;");
  target.StoppedAt(0x200);
  EXPECT_EQ(Reply("?"), "T05hwbreak:;");
  target.StoppedBy({gdb::StopReason::Kind::Signal, gdb::SignalOf(emu::FaultKind::WriteToFlash)});
  EXPECT_EQ(Reply("?"), "T0b");
  target.StoppedBy({gdb::StopReason::Kind::Terminated, gdb::SignalOf(emu::FaultKind::DivideError)});
  EXPECT_EQ(Reply("?"), "X08");
  target.StoppedBy({gdb::StopReason::Kind::Exited});
  EXPECT_EQ(Reply("?"), "W00");
}

// A qXfer object read in small pieces, as GDB may: "m" while more follows,
// "l" with the last.
std::string ReadObject(gdb::Target &target, FakeMachine &machine, const std::string &prefix) {
  std::string object;
  for (size_t offset = 0;; offset += 0x10) {
    char range[32];
    std::snprintf(range, sizeof range, "%zx,10", offset);
    const std::string part = target.Handle(prefix + range, machine).reply.value_or("");
    EXPECT_FALSE(part.empty()) << prefix;
    if (part.empty()) return object;
    object += part.substr(1);
    if (part[0] == 'l') return object;
    EXPECT_EQ(part[0], 'm');
  }
}

TEST_F(TargetTest, TellsTheDebuggerWhereTheImageRunsAndWhatItIs) {
  EXPECT_EQ(Reply("qOffsets"), "Text=eff00000;Data=eff00000;Bss=eff00000");
  EXPECT_EQ(Reply("qAttached"), "1");
  const std::string xml = ReadObject(target, machine, "qXfer:features:read:target.xml:");
  EXPECT_NE(xml.find("<architecture>i386</architecture><osabi>none</osabi>"), std::string::npos) << xml;
  EXPECT_EQ(Reply("qXfer:libraries:read::0,100"), "");  // one image: no library list
  EXPECT_TRUE(target.Acknowledges());
  EXPECT_EQ(Reply("QStartNoAckMode"), "OK");
  EXPECT_FALSE(target.Acknowledges());
}

// The run's other images as GDB's library list: each file by its name, in
// XML's escapes, with one segment, the address of its lowest section.
TEST(TargetLibraries, ListsTheOtherImagesWithTheirSegments) {
  FakeMachine machine;
  gdb::Target target(0, {{"/b/a&b.debug", 0xfff011c0}, {"/b/\"c\"<'d'>.efi", 0xfff02000}});
  EXPECT_EQ(target.Handle("qSupported:swbreak+", machine).reply,
            "PacketSize=4000;QStartNoAckMode+;qXfer:features:read+;qXfer:libraries:read+;swbreak+");
  EXPECT_EQ(ReadObject(target, machine, "qXfer:libraries:read::"),
            "<library-list>\n"
            "<library name=\"/b/a&amp;b.debug\"><segment address=\"0xfff011c0\"/></library>\n"
            "<library name=\"/b/&quot;c&quot;&lt;&apos;d&apos;&gt;.efi\"><segment address=\"0xfff02000\"/></library>\n"
            "</library-list>\n");
  EXPECT_EQ(target.Handle("qXfer:libraries:read::1000,10", machine).reply, "l");  // past the end
  EXPECT_EQ(target.Handle("qXfer:libraries:read:x.xml:0,10", machine).reply, "E00");
  EXPECT_EQ(target.Handle("qXfer:libraries:read::zz", machine).reply, "E01");
}

// Paths are bytes; the list is XML 1.0, whose parser reads a tab or a line
// break in an attribute as a space unless it is a character reference, and
// refuses the whole document for one byte that is not a Char (a control
// character, bytes that are not UTF-8, U+FFFE, U+FFFF). A path XML cannot
// carry is left out, and the others are still listed.
TEST(TargetLibraries, NamesEveryPathXmlCanCarryAndLeavesOutTheRest) {
  const struct {
    std::string path;
    std::optional<std::string> listed;  // the name attribute; empty: left out
  } cases[] = {
      {"/b/a\tb\nc\rd.debug", "/b/a&#9;b&#10;c&#13;d.debug"},
      {"/b/\xc3\xa9t\xc3\xa9/\xf0\x9f\x90\x9b.efi", "/b/\xc3\xa9t\xc3\xa9/\xf0\x9f\x90\x9b.efi"},  // é, U+1F41B
      {"/b/c\x01" "d.efi", std::nullopt},
      {"/b/\x1b[31m.efi", std::nullopt},
      {"/b/\xff.efi", std::nullopt},
      {"/b/\xc0\xaf.efi", std::nullopt},      // an overlong '/'
      {"/b/\xed\xa0\x80.efi", std::nullopt},  // a surrogate
      {"/b/\xef\xbf\xbe.efi", std::nullopt},  // U+FFFE
  };
  for (const auto &each : cases) {
    SCOPED_TRACE(testing::PrintToString(each.path));
    FakeMachine machine;
    gdb::Target target(0, {{each.path, 0xfff01000}, {"/b/next.debug", 0xfff02000}});
    EXPECT_EQ(gdb::Listable(each.path), each.listed.has_value());
    const std::string next = "<library name=\"/b/next.debug\"><segment address=\"0xfff02000\"/></library>\n";
    const std::string first =
        each.listed ? "<library name=\"" + *each.listed + "\"><segment address=\"0xfff01000\"/></library>\n" : "";
    EXPECT_EQ(ReadObject(target, machine, "qXfer:libraries:read::"),
              "<library-list>\n" + first + next + "</library-list>\n");
  }
  // With no path it can carry there is no list.
  FakeMachine machine;
  gdb::Target target(0, {{"/b/\xff.efi", 0xfff01000}});
  EXPECT_EQ(target.Handle("qSupported", machine).reply.value_or("").find("qXfer:libraries"), std::string::npos);
  EXPECT_EQ(target.Handle("qXfer:libraries:read::0,100", machine).reply, "");
}

}  // namespace
