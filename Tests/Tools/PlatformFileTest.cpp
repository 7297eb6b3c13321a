// The platform file: what it sets, its one-line errors with their place,
// and peisim's runs on it (the default run is the shipped file's run;
// options override the file).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Tools/peisim/PlatformFile.h"
#include "Tests/Tools/RunPeisim.h"

namespace {

using peisimtest::Peisim;
using peisimtest::PeisimStreams;
using peisimtest::ScratchDir;
using peisimtest::Has;

TEST(PlatformFile, ReadsEverySetting) {
  // The text is a raw string, so its quotes need no escapes and its TOML comment reaches the
  // parser. The last two arguments are the name that errors print and the directory that relative
  // paths start from. No variable here names a file, so nothing needs to exist under /dir.
  const auto platform = peisim::ParsePlatform(R"(
boot_mode = 0x11  # BOOT_ON_S3_RESUME
images = ["a.efi", "/abs/b.efi"]
[[variable]]
name = "Setup"
guid = "ec87d643-eba4-4bb5-a1e5-3f3e36b20da9"
data = "01 02"
[[variable]]
name = "Zähler"
guid = "59d1c24f-50f1-401a-b101-f33e0daed443"
attributes = 3
data = ""
[variable_ppi]
install = "before"
fire = 3
[memory]
temporary_ram_base = 0x00200000
temporary_ram_size = 0x20000
hob_space = 0x8000
permanent_memory_address = 0x03000000
permanent_memory_size = 0x00200000
install_pei_memory = "expected"
[[inject]]
service = "CpuIo.IoRead8"
status = "EFI_DEVICE_ERROR"
call = 2
[[inject]]
service = "CreateHob"
status = 0x80000009
[budget]
instructions = 500
seconds = 7
)",
                                                "p.toml", "/dir");
  // This has to be an ASSERT: the checks below dereference the result, which holds a platform only
  // when the parse succeeded. On failure the message shows the parser's own line.
  ASSERT_TRUE(platform) << platform.error();
  EXPECT_EQ(platform->bootMode, 0x11u);
  // The relative path gains the directory passed to the parser, while the absolute one stays as
  // written. "a.efi" becomes "/dir/a.efi".
  EXPECT_EQ(platform->images, (std::vector<std::string>{"/dir/a.efi", "/abs/b.efi"}));
  // The size is asserted before the elements are indexed, so that a short vector ends the test
  // instead of being read past its end. The other vectors in these tests follow the same pattern.
  ASSERT_EQ(platform->variables.size(), 2u);
  EXPECT_EQ(platform->variables[0].name, u"Setup");
  EXPECT_EQ(platform->variables[0].attributes, 0x7u);  // NV, BS, RT unless given
  EXPECT_EQ(platform->variables[0].data, (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(platform->variables[1].name, u"Z\u00e4hler");
  EXPECT_EQ(platform->variables[1].attributes, 3u);
  // An empty data string is a valid variable with no bytes. Leaving out both data and file is an
  // error instead, as a case in the table of bad files checks, so the parser has to tell an empty
  // value from an absent key.
  EXPECT_TRUE(platform->variables[1].data.empty());
  EXPECT_EQ(platform->variablePpi, sim::PpiTiming::Before);
  EXPECT_EQ(platform->fire, 3u);
  // The key hob_space sits in [memory] but lands outside the memory struct. The value must fit the
  // RAM set beside it: 0x20000 bytes less the 0x4000 of the platform's tables leaves 0x1C000, and
  // 0x8000 is a multiple of 8 below that.
  EXPECT_EQ(platform->hobMemorySize, 0x8000u);
  EXPECT_EQ(platform->memory.ramBase, 0x00200000u);
  EXPECT_EQ(platform->memory.ramSize, 0x20000u);
  EXPECT_EQ(platform->memory.memoryBase, 0x03000000u);
  EXPECT_EQ(platform->memory.memorySize, 0x00200000u);
  EXPECT_EQ(platform->memoryInstall, sim::MemoryInstall::Expected);
  ASSERT_EQ(platform->inject.size(), 2u);
  EXPECT_EQ(platform->inject[0].service, sim::Service::IoRead8);
  // A status may be written as a name or as a number. The name becomes the 32-bit code, with the
  // error bit 31 set and 7 in the low bits. The second injection takes the numeric path with
  // 0x80000009.
  EXPECT_EQ(platform->inject[0].status, 0x80000007u);  // EFI_DEVICE_ERROR
  EXPECT_EQ(platform->inject[0].call, 2u);
  EXPECT_EQ(platform->inject[1].service, sim::Service::CreateHob);
  // Zero is the stored form of an absent call key. A file cannot write it, since call = 0 is
  // refused with "must lie in 1..", so the value cannot be confused with a call number.
  EXPECT_EQ(platform->inject[1].call, 0u);  // every call
  EXPECT_EQ(platform->instructionBudget, 500u);
  EXPECT_EQ(platform->timeLimit, std::chrono::seconds(7));
}

TEST(PlatformFile, ReadsTheDeviceModel) {
  const auto platform = peisim::ParsePlatform(R"(
[[io_port]]
port = 0x80
values = [0x5a, 0x3c]
[[io_port]]
port = 0xCFC
width = 8
value = 0x7fffffffffffffff
[[mmio]]
base = 0xFED00000
size = 0x400
width = 4
values = [1, 2]
[[mmio]]
base = 0xFEE00000
size = 0x1000
value = 0
[[msr]]
index = 0x1B
value = 0xFEE00900
writable = true
[[msr]]
index = 0x10
values = [1, 2]
[[cpuid]]
leaf = 0
eax = 0xD
ebx = 0x756E6547
ecx = 0x6C65746E
edx = 0x49656E69
[[cpuid]]
leaf = 7
subleaf = 0
ebx = 0x9
[[pci_config]]
bus = 0
device = 31
function = 0
register = 0x40
width = 4
value = 0x12345678
[[pci_config]]
segment = 1
bus = 2
device = 3
function = 4
register = 0x100
value = 0xab
[devices]
undescribed = "all-ones"
)",
                                                "p.toml", "/dir");
  ASSERT_TRUE(platform) << platform.error();
  // This is a reference into the parsed platform, which stays alive to the end of the test.
  const sim::DeviceSetup &devices = platform->devices;
  ASSERT_EQ(devices.ioPorts.size(), 2u);
  EXPECT_EQ(devices.ioPorts[0].port, 0x80u);
  EXPECT_EQ(devices.ioPorts[0].width, 1u);  // one byte unless given
  // The list keeps the file's order. A single value key ends up in the same vector as a list of
  // one, as the next port shows, so code that reads the model has one form to handle.
  EXPECT_EQ(devices.ioPorts[0].values, (std::vector<uint64_t>{0x5a, 0x3c}));
  EXPECT_EQ(devices.ioPorts[1].width, 8u);
  // TOML integers are signed 64-bit, so this is the largest number a file can write, even for a
  // cell 8 bytes wide. It has to come through without being cut to 32 bits.
  EXPECT_EQ(devices.ioPorts[1].values, (std::vector<uint64_t>{0x7fffffffffffffff}));
  ASSERT_EQ(devices.mmio.size(), 2u);
  EXPECT_EQ(devices.mmio[0].base, 0xFED00000u);
  EXPECT_EQ(devices.mmio[0].size, 0x400u);
  EXPECT_EQ(devices.mmio[0].width, 4u);
  // Zero is a real setting for MMIO and means that no width is fixed. The default therefore
  // differs from that of an I/O port, which is one byte.
  EXPECT_EQ(devices.mmio[1].width, 0u);  // any width unless given
  ASSERT_EQ(devices.msrs.size(), 2u);
  EXPECT_TRUE(devices.msrs[0].writable);
  EXPECT_FALSE(devices.msrs[1].writable);  // read-only unless given
  EXPECT_EQ(devices.msrs[1].values, (std::vector<uint64_t>{1, 2}));
  ASSERT_EQ(devices.cpuid.size(), 2u);
  // An absent subleaf stays an empty optional, apart from an explicit 0. The check on the second
  // leaf depends on this, because an empty optional does not compare equal to 0u.
  EXPECT_EQ(devices.cpuid[0].subleaf, std::nullopt);
  EXPECT_EQ(devices.cpuid[0].registers, (std::array<uint32_t, 4>{0xD, 0x756E6547, 0x6C65746E, 0x49656E69}));
  EXPECT_EQ(devices.cpuid[1].subleaf, 0u);
  // The array is in the order EAX, EBX, ECX, EDX, and registers the file leaves out are zero. With
  // only ebx = 0x9 given, the 9 must land at index 1.
  EXPECT_EQ(devices.cpuid[1].registers, (std::array<uint32_t, 4>{0, 9, 0, 0}));
  ASSERT_EQ(devices.pci.size(), 2u);
  EXPECT_EQ(devices.pci[0].device, 31u);
  // The file's key is "register", a reserved word in C++, so the field that holds it is called
  // offset.
  EXPECT_EQ(devices.pci[0].offset, 0x40u);
  EXPECT_EQ(devices.pci[1].segment, 1u);
  EXPECT_EQ(devices.pci[1].offset, 0x100u);
  EXPECT_EQ(devices.pci[1].width, 1u);
  EXPECT_EQ(devices.undescribed, sim::Undescribed::AllOnes);
  // Empty text is a valid platform made of defaults. It shows that the AllOnes above came from the
  // file, because without the key an undescribed device is a fault.
  EXPECT_EQ(peisim::ParsePlatform("", "p.toml", "/dir")->devices.undescribed, sim::Undescribed::Fault);
}

TEST(PlatformFile, ReadsPpis) {
  const auto platform = peisim::ParsePlatform(R"(
[[ppi]]
interface = "cpu-io"
[[ppi]]
guid = "11111111-2222-3333-4444-555555555555"
interface = "read-only-variable"
install = "after"
[[ppi]]
guid = "ModuleFileGuid"
data = "01 02 03"
[[ppi]]
guid = "11111111-2222-3333-4444-555555555556"
size = 2
[[ppi]]
guid = "11111111-2222-3333-4444-555555555557"
)",
                                              "p.toml", "/dir");
  ASSERT_TRUE(platform) << platform.error();
  // The five entries cover the forms a [[ppi]] can take: an interface with its own GUID, an
  // interface under a given GUID, and data given as bytes, as a size, or not at all.
  ASSERT_EQ(platform->ppis.size(), 5u);
  const auto &ppis = platform->ppis;
  // EFI_PEI_CPU_IO_PPI_INSTALLED_GUID, as PI names the CPU I/O PPI.
  EXPECT_EQ(support::FormatGuid(ppis[0].guid), "e6af1f7b-fc3f-46da-a828-a3b457a44282");
  // This entry gave no guid, and the interface supplied it. A data interface has nothing to supply
  // one from, so there a missing guid is an error.
  EXPECT_EQ(ppis[0].interface, sim::PlatformInterface::CpuIo);
  EXPECT_EQ(ppis[0].timing, sim::PpiTiming::Before);
  EXPECT_EQ(support::FormatGuid(ppis[1].guid), "11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(ppis[1].interface, sim::PlatformInterface::ReadOnlyVariable);
  EXPECT_EQ(ppis[1].timing, sim::PpiTiming::After);
  // A GUID may also be given by a name the parser knows. ModuleFileGuid must resolve to this
  // value, which the resource tests expect as an owner too.
  EXPECT_EQ(support::FormatGuid(ppis[2].guid), "eb00db50-c654-460f-8d7a-0e444fd32b45");
  EXPECT_EQ(ppis[2].interface, sim::PlatformInterface::Data);
  EXPECT_EQ(ppis[2].data, (std::vector<uint8_t>{1, 2, 3}));
  // A size alone asks for that many zero bytes. The parentheses matter in this check and the next:
  // with braces the vector would hold the two elements 2 and 0 instead of two zeros.
  EXPECT_EQ(ppis[3].data, std::vector<uint8_t>(2, 0));
  EXPECT_EQ(ppis[4].data, std::vector<uint8_t>(16, 0));  // a zeroed block unless told
}

// Resource types and attributes by their PI names or as numbers; the
// permanent memory, described, comes first as tested system memory. I/O
// ports and memory are apart: the same numbers in each do not overlap.
TEST(PlatformFile, ReadsTheResources) {
  const auto platform = peisim::ParsePlatform(R"(
[memory]
permanent_memory_resource = true
[[resource]]
type = "EFI_RESOURCE_MEMORY_MAPPED_IO"
attributes = ["EFI_RESOURCE_ATTRIBUTE_PRESENT", "EFI_RESOURCE_ATTRIBUTE_INITIALIZED", "EFI_RESOURCE_ATTRIBUTE_UNCACHEABLE"]
start = 0xFED00000
length = 0x1000
owner = "ModuleFileGuid"
[[resource]]
type = "EFI_RESOURCE_IO"
start = 0
length = 0x10000
[[resource]]
type = 5
attributes = 0x2000
start = 0x100000000
length = 0x40000000
)",
                                              "p.toml", "/dir");
  ASSERT_TRUE(platform) << platform.error();
  const auto &resources = platform->resources;
  // Three tables plus the entry that permanent_memory_resource adds make four. That entry takes
  // index 0, so the tables of the file start at index 1.
  ASSERT_EQ(resources.size(), 4u);
  // The rows follow the order of the parsed list. The first holds the default permanent memory, 1
  // MiB at 0x02000000, as [memory] gives no address or size here. Attribute names are ORed into
  // one mask: 0x1 | 0x2 | 0x400 = 0x403 in the second row. The last row needs 64-bit fields, since
  // its start does not fit in 32 bits.
  const struct {
    uint32_t type, attributes;
    uint64_t start, length;
  } expected[] = {
      {0, 0x7, 0x02000000, 0x100000},        // EFI_RESOURCE_SYSTEM_MEMORY, PRESENT | INITIALIZED | TESTED
      {1, 0x403, 0xFED00000, 0x1000},        // MEMORY_MAPPED_IO, PRESENT | INITIALIZED | UNCACHEABLE
      {2, 0, 0, 0x10000},                    // EFI_RESOURCE_IO, no attributes given
      {5, 0x2000, 0x100000000, 0x40000000},  // MEMORY_RESERVED, WRITE_BACK_CACHEABLE, past 4 GiB
  };
  // Indexing expected by the length of resources is sound only because the assertion above fixed
  // that length at four. The index is printed on failure, because the four checks are the same for
  // each row.
  for (size_t index = 0; index < resources.size(); ++index) {
    EXPECT_EQ(resources[index].type, expected[index].type) << index;
    EXPECT_EQ(resources[index].attributes, expected[index].attributes) << index;
    EXPECT_EQ(resources[index].start, expected[index].start) << index;
    EXPECT_EQ(resources[index].length, expected[index].length) << index;
  }
  EXPECT_EQ(support::FormatGuid(resources[1].owner), "eb00db50-c654-460f-8d7a-0e444fd32b45");
  // With no owner key the GUID is the value-initialised one. The run prints it as sixteen zero
  // bytes in the HOB.
  EXPECT_EQ(resources[2].owner, support::Guid{});
}

TEST(PlatformFile, ReadsVolumes) {
  // Parsing only works out the path of a volume and does not need the file to be there. A
  // variable's file is different: it is opened during the parse, and a missing one is an error
  // with its place.
  const auto platform = peisim::ParsePlatform(
      "[[volume]]\npath = \"fv/a.fv\"\naddress = 0xffe00000\n[[volume]]\npath = \"/abs/b.fv\"\n", "p.toml", "/dir");
  ASSERT_TRUE(platform) << platform.error();
  ASSERT_EQ(platform->volumes.size(), 2u);
  EXPECT_EQ(platform->volumes[0].path, "/dir/fv/a.fv");
  EXPECT_EQ(platform->volumes[0].address, 0xffe00000u);
  EXPECT_EQ(platform->volumes[1].path, "/abs/b.fv");
  EXPECT_EQ(platform->volumes[1].address, 0xfff00000u);  // --fv-address's default
}

// Each fault gets one line naming the file, the line and the column of
// what is wrong.
TEST(PlatformFile, BadFileIsOneLineWithItsPlace) {
  // Lines and columns count from 1. A bad value is reported where the value starts: in 'boot_mode
  // = "full"' the key fills columns 1 to 9 and the quote stands at 13. An unknown key is reported
  // at the key, and a missing key at the header of its table. Where a default clashes with a
  // written value, the place is that of the written key, as when temporary_ram_size = 0x5000
  // leaves the default hob_space no room.
  const struct {
    // Some rows sit just past a limit, so a change to the checks must keep their arithmetic. A RAM
    // of 0x5000 bytes less 0x4000 of tables leaves 4096 for HOBs. A resource at 0xFED00FFF hits
    // the last byte of the one at 0xFED00000, which is 0x1000 long. Start and length of
    // 0x7FFFFFFFFFFFFFFF each would overflow a signed 64-bit sum, yet must still be refused as
    // ports out of range.
    const char *text;
    // This is the start of the expected message and not the whole of it. Rows for errors of TOML
    // itself stop after the line number, so they do not depend on the wording of the TOML parser.
    // Others stop before a long list of accepted names or before an upper limit.
    const char *error;
  } cases[] = {
      {"boot_mode = 1\nboot_mode = 2\n", "p.toml:2:"},                                // TOML: redefined key
      {"[memory\n", "p.toml:1:"},                                                      // TOML: unclosed table
      {"bootmode = 1\n", "p.toml:1:1: unknown key 'bootmode' in the platform file"},
      {"[memory]\nhob_spaces = 1\n", "p.toml:2:1: unknown key 'hob_spaces' in [memory]"},
      {"boot_mode = \"full\"\n", "p.toml:1:13: 'boot_mode' must be an integer"},
      {"boot_mode = -1\n", "p.toml:1:13: 'boot_mode' must lie in 0..4294967295, not -1"},
      {"[budget]\ninstructions = 0\n", "p.toml:2:16: 'instructions' must lie in 1.."},
      {"[variable_ppi]\ninstall = \"soon\"\n", "p.toml:2:11: bad --ppi 'soon'"},
      {"[[variable]]\nname = \"A\"\n", "p.toml:1:1: a [[variable]] needs its name and guid"},
      {"[[variable]]\nname = \"A\"\nguid = \"nope\"\ndata = \"00\"\n", "p.toml:3:8: bad guid 'nope'"},
      {"[[variable]]\nname = \"A\"\nguid = \"59d1c24f-50f1-401a-b101-f33e0daed443\"\ndata = \"0g\"\n",
       "p.toml:4:8: bad hex '0g'"},
      {"[[variable]]\nname = \"A\"\nguid = \"59d1c24f-50f1-401a-b101-f33e0daed443\"\n",
       "p.toml:1:1: a [[variable]] takes its bytes from one of data (hex) and file"},
      {"[[variable]]\nname = \"A\"\nguid = \"59d1c24f-50f1-401a-b101-f33e0daed443\"\nfile = \"missing.bin\"\n",
       "p.toml:4:8: cannot open '/nowhere/missing.bin'"},
      {"[[variable]]\nname = \"A\"\nguid = \"59d1c24f-50f1-401a-b101-f33e0daed443\"\ndata = \"\"\n"
       "[[variable]]\nname = \"A\"\nguid = \"59d1c24f-50f1-401a-b101-f33e0daed443\"\ndata = \"00\"\n",
       "p.toml:5:1: the variable is given twice"},
      {"[[inject]]\nservice = \"locate-ppi\"\nstatus = 1\n", "p.toml:2:11: unknown service 'locate-ppi'"},
      {"[[inject]]\nservice = \"LocatePpi\"\nstatus = \"EFI_NOPE\"\n", "p.toml:3:10: bad status 'EFI_NOPE'"},
      {"[[inject]]\nservice = \"LocatePpi\"\nstatus = 1\ncall = 0\n", "p.toml:4:8: 'call' must lie in 1.."},
      {"inject = 1\n", "p.toml:1:10: 'inject' must be an array of tables"},
      {"memory = 1\n", "p.toml:1:10: 'memory' must be a table"},
      {"images = [\"\"]\n", "p.toml:1:11: an image path is empty"},
      {"[[io_port]]\nport = 0x80\n", "p.toml:1:1: an [[io_port]] takes one of value and values"},
      {"[[io_port]]\nvalues = [1]\n", "p.toml:1:1: an [[io_port]] needs its port"},
      {"[[io_port]]\nport = 0x10000\nvalues = [1]\n", "p.toml:2:8: 'port' must lie in 0..65535"},
      {"[[io_port]]\nport = 1\nwidth = 3\nvalues = [1]\n", "p.toml:3:9: 'width' must be 1, 2, 4 or 8 bytes"},
      {"[[io_port]]\nport = 1\nvalues = []\n", "p.toml:3:10: 'values' must be an array of 1 to 256"},
      {"[[io_port]]\nport = 1\nvalues = [0x100]\n", "p.toml:3:11: 'values' must lie in 0..255"},
      {"[[io_port]]\nport = 1\nvalue = 1\nvalues = [1]\n", "p.toml:1:1: an [[io_port]] takes one of value and values"},
      {"[[mmio]]\nbase = 0x02000000\nsize = 1\nvalue = 0\n", "p.toml:2:8: 'base' must lie in 268435456..4293918719"},
      {"[[mmio]]\nbase = 0xFFE00000\nsize = 0x100001\nvalue = 0\n", "p.toml:3:8: 'size' must lie in 1..1048576"},
      {"[[mmio]]\nbase = 0xFEE00000\nvalue = 0\n", "p.toml:1:1: an [[mmio]] needs its size"},
      {"[[mmio]]\nbase = 0xFEE00000\nsize = 4\nwidth = 2\nvalue = 0x10000\n", "p.toml:5:9: 'value' must lie in 0..65535"},
      {"[[mmio]]\nbase = 0xFEE00000\nsize = 4\nwidth = 16\nvalue = 0\n", "p.toml:4:9: 'width' must lie in 0..8"},
      {"[[msr]]\nindex = 0x1B\nvalue = 1\nwritable = 1\n", "p.toml:4:12: 'writable' must be true or false"},
      {"[[msr]]\nvalue = 1\n", "p.toml:1:1: an [[msr]] needs its index"},
      {"[[cpuid]]\nleaf = 0\nesi = 1\n", "p.toml:3:1: unknown key 'esi' in [[cpuid]]"},
      {"[[cpuid]]\nleaf = 0\nsubleaf = -1\n", "p.toml:3:11: 'subleaf' must lie in 0..4294967295"},
      {"[[pci_config]]\nbus = 0\ndevice = 32\nfunction = 0\nregister = 0\nvalue = 0\n", "p.toml:3:10: 'device' must lie in 0..31"},
      {"[[pci_config]]\nbus = 0\ndevice = 0\nfunction = 8\nregister = 0\nvalue = 0\n", "p.toml:4:12: 'function' must lie in 0..7"},
      {"[[pci_config]]\nbus = 0\ndevice = 0\nfunction = 0\nregister = 4096\nvalue = 0\n", "p.toml:5:12: 'register' must lie in 0..4095"},
      {"[[pci_config]]\nbus = 0\ndevice = 0\nfunction = 0\nvalue = 0\n", "p.toml:1:1: a [[pci_config]] needs its register"},
      {"[devices]\nundescribed = \"zero\"\n", "p.toml:2:15: bad answer 'zero' for undescribed devices: expected fault or all-ones"},
      {"devices = 1\n", "p.toml:1:11: 'devices' must be a table"},
      {"[[ppi]]\ninstall = \"before\"\n", "p.toml:1:1: a [[ppi]] with a data interface needs its guid"},
      {"[[ppi]]\nguid = \"2ab86ef5-ecb5-4134-b556\"\n", "p.toml:2:8: bad guid '2ab86ef5-ecb5-4134-b556'"},
      {"[[ppi]]\nguid = 7\n", "p.toml:2:8: 'guid' must be a string"},
      {"[[ppi]]\ninterface = \"cpu\"\n", "p.toml:2:13: unknown interface 'cpu' (known: data, read-only-variable,"},
      {"[[ppi]]\ninterface = \"cpu-io\"\nsize = 4\n", "p.toml:3:8: only a data interface takes data or size"},
      {"[[ppi]]\nguid = \"ModuleFileGuid\"\nsize = 4097\n", "p.toml:3:8: 'size' must lie in 1..4096"},
      {"[[ppi]]\nguid = \"ModuleFileGuid\"\ndata = \"\"\n", "p.toml:3:8: 'data' must hold 1 to 4096 bytes"},
      {"[[ppi]]\nguid = \"ModuleFileGuid\"\ndata = \"00\"\nsize = 1\n", "p.toml:4:8: a [[ppi]] takes one of data and size"},
      {"[[ppi]]\nguid = \"ModuleFileGuid\"\ninstall = \"never\"\n", "p.toml:3:11: bad install 'never': expected before or after"},
      {"[[ppi]]\nguid = \"ModuleFileGuid\"\nwhen = 1\n", "p.toml:3:1: unknown key 'when' in [[ppi]]"},
      {"[[volume]]\naddress = 0xfff00000\n", "p.toml:1:1: a [[volume]] needs its path"},
      {"[[volume]]\npath = \"v.fv\"\naddress = 0x100000000\n", "p.toml:3:11: 'address' must lie in 0..4294967295"},
      {"[[volume]]\npath = \"v.fv\"\nbase = 0\n", "p.toml:3:1: unknown key 'base' in [[volume]]"},
      {"images = [\"a.efi\"]\n[[volume]]\npath = \"v.fv\"\n",
       "p.toml:2:1: a platform boots its images or its volumes, not both"},
      // Memory: each region on whole pages, within its sizes, apart from
      // every other region; the error names the key at fault.
      {"[memory]\ntemporary_ram_base = 0x00100800\n",
       "p.toml:2:22: temporary RAM 0x00100800 (65536 bytes) does not lie on whole 4096-byte pages"},
      {"[memory]\ntemporary_ram_base = 0x00200000\ntemporary_ram_size = 0\n",
       "p.toml:3:22: temporary RAM 0x00200000 (0 bytes): its size must lie in 20480..16777216 bytes"},
      {"[memory]\ntemporary_ram_base = 0x00070000\n",
       "p.toml:2:22: temporary RAM 0x00070000 (65536 bytes) overlaps or touches the stack and its guard 0x00060000"},
      {"[memory]\ntemporary_ram_base = 0x00080000\n",  // right above the stack's last byte
       "p.toml:2:22: temporary RAM 0x00080000 (65536 bytes) overlaps or touches the stack and its guard"},
      {"[memory]\ntemporary_ram_base = 0x00001000\n", "p.toml:2:22: temporary RAM 0x00001000 (65536 bytes) overlaps or touches the null page"},
      {"[memory]\ntemporary_ram_size = 0x5000\ntemporary_ram_base = 0x00003000\n",
       "p.toml:3:22: temporary RAM 0x00003000 (20480 bytes) overlaps or touches the trap page 0x00002000"},
      {"[memory]\npermanent_memory_address = 0xFFF00000\n",
       "p.toml:2:28: permanent memory 0xfff00000 (1048576 bytes) overlaps or touches the MMIO window and flash 0x10000000"},
      {"[memory]\npermanent_memory_address = 0x00FFF000\n",
       "p.toml:2:28: permanent memory 0x00fff000 (1048576 bytes) overlaps or touches the bulk area 0x01000000"},
      {"[memory]\npermanent_memory_address = 0x00100000\n",
       "p.toml:2:28: permanent memory 0x00100000 (1048576 bytes) overlaps or touches temporary RAM 0x00100000 (65536 bytes)"},
      {"[memory]\ntemporary_ram_base = 0x02000000\n",
       "p.toml:2:22: permanent memory 0x02000000 (1048576 bytes) overlaps or touches temporary RAM 0x02000000 (65536 bytes)"},
      {"[memory]\npermanent_memory_size = 0x1800\n",
       "p.toml:2:25: permanent memory 0x02000000 (6144 bytes) does not lie on whole 4096-byte pages"},
      {"[memory]\npermanent_memory_size = 0x2001000\n",
       "p.toml:2:25: permanent memory 0x02000000 (33558528 bytes): its size must lie in 0..33554432 bytes"},
      {"[memory]\nhob_space = 0xC008\n",
       "p.toml:2:13: 'hob_space' of 49160 bytes must be a multiple of 8 from 64 (the PHIT and the end of the list) to "
       "49152 (65536 bytes of temporary RAM less the platform's tables)"},
      {"[memory]\nhob_space = 60\n", "p.toml:2:13: 'hob_space' of 60 bytes must be a multiple of 8 from 64"},
      {"[memory]\nhob_space = 0x1004\n", "p.toml:2:13: 'hob_space' of 4100 bytes must be a multiple of 8"},
      {"[memory]\ntemporary_ram_size = 0x5000\n",  // the default hob_space no longer fits
       "p.toml:2:22: 'hob_space' of 16384 bytes must be a multiple of 8 from 64 (the PHIT and the end of the list) to 4096"},
      {"[memory]\ninstall_pei_memory = \"sometimes\"\n",
       "p.toml:2:22: bad install_pei_memory 'sometimes': expected allowed, expected, refused"},
      {"[memory]\ninstall_pei_memory = true\n", "p.toml:2:22: 'install_pei_memory' must be a string"},
      {"[memory]\npermanent_memory_size = 0\ninstall_pei_memory = \"expected\"\n",
       "p.toml:3:22: a platform without permanent memory cannot expect a PEIM to install it"},
      {"[memory]\ntemporary_ram_base = \"0x100000\"\n", "p.toml:2:22: 'temporary_ram_base' must be an integer"},
      {"[memory]\npermanent_memory_address = 0x100000000\n",
       "p.toml:2:28: 'permanent_memory_address' must lie in 0..4294967295"},
      {"[memory]\nram_base = 0x100000\n", "p.toml:2:1: unknown key 'ram_base' in [memory]"},
      // Resources.
      {"[[resource]]\nstart = 0\nlength = 1\n", "p.toml:1:1: a [[resource]] needs its type"},
      {"[[resource]]\ntype = \"EFI_RESOURCE_RAM\"\nstart = 0\nlength = 1\n",
       "p.toml:2:8: bad type 'EFI_RESOURCE_RAM': expected EFI_RESOURCE_SYSTEM_MEMORY, EFI_RESOURCE_MEMORY_MAPPED_IO,"},
      {"[[resource]]\ntype = 0\nattributes = [\"EFI_RESOURCE_ATTRIBUTE_PRESENT\", \"PRESENT\"]\nstart = 0\nlength = 1\n",
       "p.toml:3:49: bad attributes 'PRESENT': expected EFI_RESOURCE_ATTRIBUTE_PRESENT,"},
      {"[[resource]]\ntype = 0\nattributes = \"EFI_RESOURCE_ATTRIBUTE_PRESENT\"\nstart = 0\nlength = 1\n",
       "p.toml:3:14: 'attributes' must be an integer or an array of PI attribute names"},
      {"[[resource]]\ntype = 0\nstart = 0\nlength = 0\n", "p.toml:4:10: 'length' must lie in 1..9223372036854775807"},
      // PI defines EFI_RESOURCE_TYPE 0..7 (EFI_RESOURCE_MAX_MEMORY_TYPE, 8, is
      // no type); IA-32's I/O ports are 0..0xFFFF.
      {"[[resource]]\ntype = 8\nstart = 0\nlength = 1\n", "p.toml:2:8: 'type' must lie in 0..7"},
      {"[[resource]]\ntype = 0x70000000\nstart = 0\nlength = 1\n", "p.toml:2:8: 'type' must lie in 0..7"},
      {"[[resource]]\ntype = \"EFI_RESOURCE_IO\"\nstart = 0xFFFF\nlength = 2\n",
       "p.toml:3:9: the I/O resource 0x0000ffff (2 ports) must lie in ports 0..0xffff"},
      {"[[resource]]\ntype = \"EFI_RESOURCE_IO_RESERVED\"\nstart = 0x10000\nlength = 1\n",
       "p.toml:3:9: the I/O resource 0x00010000 (1 ports) must lie in ports 0..0xffff"},
      {"[[resource]]\ntype = 2\nstart = 0x7FFFFFFFFFFFFFFF\nlength = 0x7FFFFFFFFFFFFFFF\n",
       "p.toml:3:9: the I/O resource 0x7fffffffffffffff (9223372036854775807 ports) must lie in ports 0..0xffff"},
      {"[[resource]]\ntype = 0\nstart = 0\nlength = 1\nsize = 1\n", "p.toml:5:1: unknown key 'size' in [[resource]]"},
      {"[[resource]]\ntype = 1\nstart = 0xFED00000\nlength = 0x1000\n"
       "[[resource]]\ntype = 5\nstart = 0xFED00FFF\nlength = 1\n",
       "p.toml:5:1: the resource 0xfed00fff (1 bytes) overlaps the resource 0xfed00000 (4096 bytes) at line 1"},
      {"[memory]\npermanent_memory_resource = true\n[[resource]]\ntype = 0\nstart = 0x020FF000\nlength = 0x2000\n",
       "p.toml:3:1: the resource 0x020ff000 (8192 bytes) overlaps the resource 0x02000000 (1048576 bytes) at line 2"},
      {"[memory]\nhob_space = 152\n[[resource]]\ntype = 0\nstart = 0\nlength = 1\n"
       "[[resource]]\ntype = 0\nstart = 1\nlength = 1\n",  // 56 + 2 * 48 + 8 > 152
       "p.toml:7:1: the HOB space ('hob_space', 152 bytes) cannot hold 2 resource descriptor HOBs"},
      {"[memory]\npermanent_memory_resource = 1\n", "p.toml:2:29: 'permanent_memory_resource' must be true or false"},
      {"[memory]\npermanent_memory_size = 0\npermanent_memory_resource = true\n",
       "p.toml:3:29: a platform without permanent memory cannot describe it"},
      {"resource = 1\n", "p.toml:1:12: 'resource' must be an array of tables"},
  };
  for (const auto &c : cases) {
    // The directory name shows up in one expected message, where the relative "missing.bin"
    // becomes "/nowhere/missing.bin". That row needs the file to be absent.
    const auto platform = peisim::ParsePlatform(c.text, "p.toml", "/nowhere");
    // The error may be read only after a failed parse, so a text that parses by mistake ends the
    // test here. The rows after it are then not tried.
    ASSERT_FALSE(platform) << c.text;
    EXPECT_TRUE(platform.error().starts_with(c.error)) << c.text << "\n" << platform.error();
    // The message must hold no newline, not even at its end. The program adds its own prefix and
    // the closing newline when it prints the error.
    EXPECT_EQ(platform.error().find('\n'), std::string::npos) << platform.error();
  }
}

// Writes the text under the scratch directory and returns the full path for the command line.
// Binary mode keeps the bytes as given, and the string carries its length, so zero bytes in the
// text are written too. A second call with the same name replaces the earlier content.
std::string WriteTemp(const ScratchDir &scratch, const std::string &name, const std::string &text) {
  const std::string path = scratch / name;
  // The stream is a temporary, so it is flushed and closed at the end of this statement. The file
  // is complete before the caller starts a process that reads it.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST(PeisimPlatform, DefaultRunIsTheShippedFilesRun) {
  // Each mode that is not empty starts with a space, because it is appended directly to the path
  // of the platform file. The doubled backslash leaves a backslash and an n in the argument rather
  // than a line break.
  for (const char *mode : {"", " --json", " --trace", " print 0x80000000 hello\\n"}) {
    const auto plain = Peisim(mode, false);
    const auto onFile = Peisim(std::string("--platform ") + PEISIM_DEFAULT_PLATFORM + mode, false);
    // Comparing the two runs is not enough, since two runs that fail alike would also match. The
    // plain run therefore has to succeed first.
    EXPECT_EQ(plain.status, 0) << mode;
    EXPECT_EQ(onFile.status, plain.status) << mode;
    EXPECT_EQ(onFile.out, plain.out) << mode;
  }
}

TEST(PeisimPlatform, FileSetsTheRunAndOptionsOverrideIt) {
  const ScratchDir scratch;
  // The length 8 is needed because the data holds zero bytes. Built from the pointer alone, the
  // string would end at the first zero and hold just the byte 04.
  const std::string data = WriteTemp(scratch, "efidebug.bin", std::string("\x04\x00\x00\x80\x00\x00\x00\x01", 8));
  // The variable names its file without a directory, so it is looked up beside the platform file.
  // Both must be written to the same scratch directory.
  const std::string file = WriteTemp(scratch, "platform.toml", "[[variable]]\nname = \"EFIDebug\"\n"
                                                               "guid = \"59d1c24f-50f1-401a-b101-f33e0daed443\"\n"
                                                               "file = \"efidebug.bin\"\n"
                                                               "[variable_ppi]\ninstall = \"never\"\n");
  // Never installed: the notification does not fire, and no HOB is built.
  const auto never = Peisim("--platform " + file, false);
  // A variable PPI that is never installed is a valid setup, and the run still ends with status 0.
  EXPECT_EQ(never.status, 0);
  EXPECT_TRUE(Has(never.out, "hobs after the PHIT: 0")) << never.out;
  // --ppi overrides the file; the HOB carries the file's bytes.
  const auto after = Peisim("--platform " + file + " --ppi after", false);
  // The same file now fires the notification, so the difference from the run before comes from the
  // option alone.
  EXPECT_TRUE(Has(after.out, "notification 1: EFI_SUCCESS")) << after.out;
  EXPECT_TRUE(Has(after.out, "data 04 00 00 80 00 00 00 01")) << after.out;
  // --efidebug replaces the file's EFIDebug.
  const auto replaced = Peisim("--platform " + file + " --ppi after --efidebug 0102030405060708", false);
  // These bytes differ from the file's in each position, so a match cannot come from the file's
  // variable.
  EXPECT_TRUE(Has(replaced.out, "data 01 02 03 04 05 06 07 08")) << replaced.out;
  // --no-efidebug removes it: GetVariable finds nothing and no HOB is built.
  const auto removed = Peisim("--platform " + file + " --ppi after --no-efidebug", false);
  EXPECT_TRUE(Has(removed.out, "hobs after the PHIT: 0")) << removed.out;
}

// CreateHob is called once by the module: failing its first call makes the
// module assert (one status code, no HOB); failing its second changes nothing.
TEST(PeisimPlatform, InjectionAtTheNthCall) {
  // The two rows differ only in which call is made to fail. Row 1 proves that the injection takes
  // effect, and row 2 that it is tied to the call's number and does not hit the first call as
  // well.
  const struct {
    int call;
    const char *hobs, *codes;
  } cases[] = {{1, "hobs after the PHIT: 0", "status codes: 1"}, {2, "hobs after the PHIT: 1", "status codes: 0"}};
  const ScratchDir scratch;
  for (const auto &c : cases) {
    // Both rows reuse one file name, and the second write replaces the first. The file gives the
    // module its EFIDebug, so that it has a value to build a HOB from. The call number goes last
    // and is followed by a newline to end the TOML line.
    const std::string file = WriteTemp(scratch, "inject.toml", "[[variable]]\nname = \"EFIDebug\"\n"
                                                               "guid = \"59d1c24f-50f1-401a-b101-f33e0daed443\"\n"
                                                               "data = \"4f00008000000000\"\n"
                                                               "[[inject]]\nservice = \"CreateHob\"\n"
                                                               "status = \"EFI_OUT_OF_RESOURCES\"\ncall = " +
                                                                   std::to_string(c.call) + "\n");
    const auto run = Peisim("--platform " + file, false);
    // Status 0 is expected in both rows. The failure injected into CreateHob, and the status code
    // the module reports for it, are results of the run and do not make peisim itself fail.
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(Has(run.out, c.hobs)) << c.call << "\n" << run.out;
    EXPECT_TRUE(Has(run.out, c.codes)) << c.call << "\n" << run.out;
  }
}

// A bad file: one line on stderr with its place, exit 2, and nothing runs.
TEST(PeisimPlatform, BadFileRunsNothing) {
  const ScratchDir scratch;
  const std::string file = WriteTemp(scratch, "bad.toml", "boot_mode = 0\n[budget]\nseconds = \"ten\"\n");
  const auto run = PeisimStreams("--platform " + file + " --trace");
  EXPECT_EQ(run.status, 2);
  // With --trace a run would have written to stdout, so empty output shows that nothing was
  // dispatched.
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "peisim: " + file + ":3:11: 'seconds' must be an integer\n");
  // A platform file that cannot be opened ends the same way as a bad one, with status 2 and
  // nothing on stdout. Only its path is looked for in the message.
  const auto missing = PeisimStreams("--platform /nonexistent/platform.toml");
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_TRUE(Has(missing.err, "/nonexistent/platform.toml")) << missing.err;
}

// The default platform's EFIDebug.
constexpr const char *EfiDebug =
    "[[variable]]\nname = \"EFIDebug\"\nguid = \"DebugLevelVariableGuid\"\ndata = \"4f00008000000000\"\n";

// The memory keys, on the module (which installs no memory) and on the
// memory test PEIM, which installs 1 MiB at 0x02000000 as a memory-init
// PEIM would and checks the PHIT, the pages and the HOB list itself.
TEST(PeisimPlatform, MemoryKeysShapeTheRun) {
  const ScratchDir scratch;
  // Status 1 stands for a run that broke a rule of its platform, apart from the 2 of a bad file or
  // option. In the row with moved RAM, the HOB space ends at 0x00200000 + 0x4000 + 0x10000 =
  // 0x00214000, and two pages below that is 0x00212000, printed low byte first as 00 20 21 00. The
  // row with 0x5000 bytes of RAM must also set hob_space, because the default of 16384 does not
  // fit in the 4096 left.
  const struct {
    const char *image;
    const char *memory;
    int status;
    const char *says;
  } cases[] = {
      {DEBUG_LEVEL_PEI_IMAGE, "install_pei_memory = \"expected\"", 1,
       "dispatch ended and no PEIM called InstallPeiMemory, which this platform expects"},
      {TEST_MEMORYPEIM, "install_pei_memory = \"expected\"", 0, "entry: EFI_SUCCESS"},
      {TEST_MEMORYPEIM, "install_pei_memory = \"refused\"", 1,
       "InstallPeiMemory: this platform expects no PEIM to install permanent memory"},
      {TEST_MEMORYPEIM, "permanent_memory_address = 0x03000000", 1,
       "InstallPeiMemory: 0x02000000 (1048576 bytes) is not memory this platform has; it has 0x03000000 (1048576 bytes)"},
      {TEST_MEMORYPEIM, "permanent_memory_size = 0", 1, "InstallPeiMemory: this platform has no permanent memory"},
      {TEST_MEMORYPEIM, "permanent_memory_address = 0x02000000\npermanent_memory_size = 0x200000", 0,
       "entry: EFI_SUCCESS"},
      // The PEIM's two pages before memory come from the top of the HOB
      // space the PHIT describes: 0x00200000 + 0x4000 of the platform's
      // tables + 0x10000, less 2 pages; freed, their HOB stays as
      // EFI_HOB_TYPE_UNUSED (0xFFFE) with its base at offset 24.
      {TEST_MEMORYPEIM, "temporary_ram_base = 0x00200000\ntemporary_ram_size = 0x20000\nhob_space = 0x10000", 0,
       "type 65534, length 48, bytes fe ff 30 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 20 21 00"},
      // The module finds the services pointer below the IDT of the moved
      // RAM, and hands its setting on.
      {DEBUG_LEVEL_PEI_IMAGE, "temporary_ram_base = 0x00300000\ntemporary_ram_size = 0x5000\nhob_space = 0x1000", 0,
       "name 59d1c24f-50f1-401a-b101-f33e0daed443, data 4f 00 00 80 00 00 00 00"},
  };
  for (const auto &c : cases) {
    // The order of the pieces matters. In TOML a key belongs to the last header before it, so the
    // memory keys of the row must come directly after [memory], and the variable's table before
    // it.
    const std::string file = WriteTemp(scratch, "memory.toml", std::string(EfiDebug) + "[memory]\n" + c.memory + "\n");
    const auto run = Peisim("--platform " + file + " --image " + c.image, false);
    EXPECT_EQ(run.status, c.status) << c.memory << "\n" << run.out;
    EXPECT_TRUE(Has(run.out, c.says)) << c.memory << "\n" << run.out;
  }
}

// The platform's resource descriptor HOBs follow the PHIT, before what the
// module builds, each laid as PI's EFI_HOB_RESOURCE_DESCRIPTOR: HobType 3,
// HobLength 48, Owner, ResourceType, ResourceAttribute, PhysicalStart,
// ResourceLength.
TEST(PeisimPlatform, ResourcesAreHobsAfterThePhit) {
  const ScratchDir scratch;
  // The [[resource]] is an MMIO range with an owner, while the permanent memory is described by
  // its flag and has none. The two HOBs thus differ in each field after the header.
  const std::string file = WriteTemp(scratch, "resources.toml",
                                     std::string(EfiDebug) +
                                         "[memory]\npermanent_memory_resource = true\n"
                                         "[[resource]]\ntype = \"EFI_RESOURCE_MEMORY_MAPPED_IO\"\n"
                                         "attributes = [\"EFI_RESOURCE_ATTRIBUTE_PRESENT\", "
                                         "\"EFI_RESOURCE_ATTRIBUTE_UNCACHEABLE\"]\n"
                                         "start = 0xFED00000\nlength = 0x1000\nowner = \"ModuleFileGuid\"\n");
  const auto run = Peisim("--platform " + file, false);
  EXPECT_EQ(run.status, 0) << run.out;
  // The HOBs are matched as one string, which checks their order and that nothing stands between
  // them. Numbers are stored low byte first, so 0xFED00000 reads 00 00 d0 fe and the attributes
  // 0x401 read 01 04 00 00. The owner GUID has its first three fields swapped in the same way and
  // its last eight bytes in written order: eb00db50 becomes 50 db 00 eb. The third HOB is the
  // module's own: 8 bytes of header, 16 of GUID and 8 of data make 32.
  EXPECT_TRUE(Has(run.out, "hobs after the PHIT: 3\n"
                           "  type 3, length 48, bytes 03 00 30 00 00 00 00 00 "
                           "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "  // no owner
                           "00 00 00 00 07 00 00 00 "                          // system memory; present, initialized, tested
                           "00 00 00 02 00 00 00 00 00 00 10 00 00 00 00 00\n"
                           "  type 3, length 48, bytes 03 00 30 00 00 00 00 00 "
                           "50 db 00 eb 54 c6 0f 46 8d 7a 0e 44 4f d3 2b 45 "  // ModuleFileGuid
                           "01 00 00 00 01 04 00 00 "                          // MMIO; present, uncacheable
                           "00 00 d0 fe 00 00 00 00 00 10 00 00 00 00 00 00\n"
                           "  type 4, length 32, name 59d1c24f-50f1-401a-b101-f33e0daed443"))
      << run.out;
}

// A [[volume]] boots as --fv and --fv-address do, its path taken from the
// file's directory; --image and --fv override it, --fv-address moves it.
TEST(PeisimPlatform, VolumeOfTheFileBootsAsTheOptionsDo) {
  const peisimtest::ScratchDir scratch;
  // The copy lies beside the platform file, so the bare name "module.fv" can be found only if
  // paths start from the file's directory.
  std::filesystem::copy_file(DEBUG_LEVEL_PEI_FV, scratch / "module.fv");
  const std::string address = std::to_string(DEBUG_LEVEL_PEI_FV_ADDRESS);
  const std::string file = scratch / "platform.toml";
  // The address is written in decimal and the same string goes to --fv-address, so the two ways of
  // booting cannot differ in the number. The unnamed stream closes at the end of the statement,
  // before peisim opens the file.
  std::ofstream(file) << EfiDebug << "[[volume]]\npath = \"module.fv\"\naddress = " << address << "\n";
  const auto byOptions = Peisim("--json --fv " + std::string(DEBUG_LEVEL_PEI_FV) + " --fv-address " + address, false);
  const auto byFile = Peisim("--json --platform " + file, false);
  // The run by options is the reference for most of the checks below, so the test stops if that
  // run fails.
  ASSERT_EQ(byOptions.status, 0) << byOptions.out;
  EXPECT_EQ(byFile.status, 0);
  // The two runs load the volume from different paths, so equal output also requires that the
  // report does not depend on where the volume lies on disk.
  EXPECT_EQ(byFile.out, byOptions.out);
  // EFI_HOB_FIRMWARE_VOLUME: type 5, length 24, the volume's base first.
  EXPECT_TRUE(Has(byFile.out, "\"05001800")) << byFile.out;

  // With --image the file's volume is set aside and the image is run directly. The output must
  // then equal that of the default run, which the next check starts for comparison.
  const auto image = Peisim("--json --platform " + file + " --image " + DEBUG_LEVEL_PEI_IMAGE, false);
  EXPECT_EQ(image.out, Peisim("--json", false).out);
  const auto other = Peisim("--json --platform " + file + " --fv " + DEBUG_LEVEL_PEI_FV + " --fv-address " + address, false);
  EXPECT_EQ(other.out, byOptions.out);

  // --fv-address moves the file's volume: from an address its images are
  // not fixed up for to the one they are.
  std::ofstream(file) << EfiDebug << "[[volume]]\npath = \"module.fv\"\naddress = 0xfff80000\n";
  // Only the option differs from what the file says: the file puts the volume at 0xfff80000 and
  // --fv-address moves it back to the address of the reference run. Equal output shows that the
  // option wins.
  EXPECT_EQ(Peisim("--json --platform " + file + " --fv-address " + address, false).out, byOptions.out);
  // On its own, --fv-address has no volume to act on. It is refused as a bad command line with
  // status 2 rather than ignored.
  const auto none = PeisimStreams("--fv-address " + address);
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err,
            "peisim: --fv-address: the run boots no volume to move: give --fv, or a platform file with one "
            "[[volume]] and no --image\n");

  // Two volumes are valid to the parser, as ReadsVolumes shows, and it is peisim that refuses
  // them. The message therefore names the file but gives no line or column.
  std::ofstream(file) << "[[volume]]\npath = \"module.fv\"\n[[volume]]\npath = \"module.fv\"\n";
  const auto two = PeisimStreams("--platform " + file);
  EXPECT_EQ(two.status, 2);
  EXPECT_EQ(two.err, "peisim: " + file + ": 2 volumes, and peisim dispatches one: give it with --fv\n");
}

// The module waits on the read-only variable PPI by notification: a
// [[ppi]] whose interface is the platform's variable PPI fires it as the
// variable PPI's own installation does, before or after dispatch.
TEST(PeisimPlatform, PpiOfTheFileFiresTheModulesNotification) {
  const peisimtest::ScratchDir scratch;
  for (const char *when : {"before", "after"}) {
    const std::string file = scratch / (std::string(when) + ".toml");
    // Turning the variable PPI off leaves the [[ppi]] as the one source of the notification.
    // Without that line, the PPI's usual installation could fire it and hide a [[ppi]] that does
    // nothing.
    std::ofstream(file) << EfiDebug << "[variable_ppi]\ninstall = \"never\"\n"
                           "[[ppi]]\ninterface = \"read-only-variable\"\ninstall = \""
                        << when << "\"\n";
    const auto run = Peisim("--platform " + file, false);
    EXPECT_EQ(run.status, 0) << run.out;
    // The reference run uses the default platform with --ppi. The outputs can match only because
    // the file above gives the module the same EFIDebug as that platform.
    EXPECT_EQ(run.out, Peisim(std::string("--ppi ") + when, false).out) << when;
  }
}

// A PEIM whose dependency expression pushes a GUID is dispatched once a
// [[ppi]] of that GUID is installed: in the first pass when it is there
// before dispatch, in the pass after it when it comes after; never without it.
TEST(PeisimPlatform, PpiOfTheFileSatisfiesADependency) {
  const peisimtest::ScratchDir scratch;
  const std::string guid = "3e1c2a44-8b7d-4f1e-9a60-5c2d7e9b0f13";
  // Builds the volume with two tool runs: one wraps the PEIM with its dependency expression, the
  // other puts the result in a volume. The && skips the second step if the first fails, and the
  // parentheses make the redirection cover both. The address 0xfff00000 is the default of a
  // [[volume]], which is why the tables below give no address.
  const std::string make = "(" + std::string(FVTOOL) + " ffs " + TEST_PPIPEIM + " -o " + (scratch / "waits.ffs") +
                           " --guid a1000000-0000-4000-8000-000000000001 --type PEIM --name Waits --depex 'PUSH " +
                           guid + " END' && " + FVTOOL + " build -o " + (scratch / "waits.fv") +
                           " --address 0xfff00000 " + (scratch / "waits.ffs") + ") >/dev/null 2>&1";
  // The tools' output is discarded, so the command itself is printed on failure and can be run
  // again by hand.
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  // An empty ppi means that the file has no [[ppi]] at all. The "after" row expects two lines: the
  // PEIM waits in pass 1 and is dispatched in pass 2, once the PPI has been installed between
  // them.
  const struct {
    const char *ppi;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {"never ran: Waits: PUSH " + guid}},
      {"install = \"before\"\n", {"pass 1: dispatched Waits: EFI_SUCCESS (0x00000000)"}},
      {"install = \"after\"\n", {"pass 1: waiting Waits: PUSH " + guid, "pass 2: dispatched Waits: EFI_SUCCESS (0x00000000)"}},
  };
  for (const auto &c : cases) {
    const std::string file = scratch / "platform.toml";
    // The install line is added right after the guid, so it belongs to the same [[ppi]] table. The
    // parentheses around the conditional are needed, because << binds tighter than ?: does.
    std::ofstream(file) << "[[volume]]\npath = \"waits.fv\"\n"
                        << (*c.ppi != '\0' ? "[[ppi]]\nguid = \"" + guid + "\"\n" + c.ppi : "");
    const auto run = Peisim("--platform " + file, false);
    // Status 0 is expected in the row without the PPI too, as a PEIM whose dependency is never met
    // is reported but does not fail the run.
    EXPECT_EQ(run.status, 0) << run.out;
    // The newline added to the line makes the match reach the end of the output line, so a longer
    // status or expression does not pass. The lines are searched for one by one, and their order
    // is carried by the pass numbers in them.
    for (const std::string &line : c.lines) EXPECT_TRUE(Has(run.out, line + "\n")) << c.ppi << line << "\n" << run.out;
  }
}

}  // namespace
