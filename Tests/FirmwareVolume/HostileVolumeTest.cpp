// Volumes made to mislead a reader. `fvtool list` stops each within its
// time limit: a structure it cannot walk is bad input (status 2, one line
// on stderr), a check that does not hold is a failed listing (status 1, the
// check named on stderr). The volumes are written here from PI Volume 3 by
// a writer of the test's own, so that each defect sits in an otherwise
// sound volume.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <numeric>

#include "Support/LittleEndian.h"
#include "Tests/FirmwareVolume/VolumeFixture.h"

namespace {

using fvtest::Bytes;

void Put(Bytes &bytes, size_t at, uint64_t value, size_t width) { support::PutLe(&bytes[at], value, width); }
uint8_t Sum8(const Bytes &bytes, size_t from, size_t to) {
  return uint8_t(std::accumulate(bytes.begin() + long(from), bytes.begin() + long(to), 0u));
}
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// EFI_COMMON_SECTION_HEADER and data, padded to the next 4-byte boundary.
Bytes Section(uint8_t type, const Bytes &data, bool pad = true) {
  Bytes out(4, 0);
  Put(out, 0, 4 + data.size(), 3);
  out[3] = type;
  out.insert(out.end(), data.begin(), data.end());
  if (pad) out.resize((out.size() + 3) / 4 * 4, 0);
  return out;
}
constexpr uint8_t Compression = 0x01, Pe32 = 0x10, Te = 0x12, PeiDepex = 0x1b, Raw = 0x19;
// An EFI_COMPRESSION_SECTION of EFI_NOT_COMPRESSED data.
Bytes Uncompressed(const Bytes &inner) {
  Bytes fields(5, 0);
  Put(fields, 0, inner.size(), 4);
  return Section(Compression, Join({fields, inner}));
}

// A PEIM file, its header and data checksums holding (FFS_ATTRIB_CHECKSUM),
// in the EFI_FILE_DATA_VALID state of erase polarity 1.
Bytes File(uint8_t id, const Bytes &data, uint8_t type = 0x06) {
  Bytes out(24, 0);
  for (size_t i = 0; i < 16; ++i) out[i] = uint8_t(id + i);
  out[18] = type;
  out[19] = 0x40;
  Put(out, 20, 24 + data.size(), 3);
  out[16] = uint8_t(-Sum8(out, 0, 24));
  out[17] = uint8_t(-std::accumulate(data.begin(), data.end(), 0u));
  out[23] = 0xf8;
  return Join({out, data});
}
// The same as an EFI_FFS_FILE_HEADER2 (FFS_ATTRIB_LARGE_FILE): the UINT64
// ExtendedSize after the header is the size, and Size must be zero.
Bytes LargeFile(uint8_t id, const Bytes &data, uint32_t size = 0) {
  Bytes out(32, 0);
  for (size_t i = 0; i < 16; ++i) out[i] = uint8_t(id + i);
  out[18] = 0x06;
  out[19] = 0x41;
  Put(out, 20, size, 3);
  Put(out, 24, 32 + data.size(), 8);
  out[16] = uint8_t(-Sum8(out, 0, 32));
  out[17] = uint8_t(-std::accumulate(data.begin(), data.end(), 0u));
  out[23] = 0xf8;
  return Join({out, data});
}
// Makes the header checksum of the file at offset hold again after a change.
void Reseal(Bytes &volume, size_t file) {
  volume[file + 16] = 0;
  volume[file + 16] = uint8_t(-(Sum8(volume, file, file + 24) - volume[file + 17] - volume[file + 23]));
}

constexpr size_t FirstFile = 72;
// Makes the volume header's checksum hold again after a change.
void ResealVolume(Bytes &volume) {
  Put(volume, 50, 0, 2);
  uint16_t sum = 0;
  for (size_t at = 0; at < FirstFile; at += 2) sum = uint16_t(sum + volume[at] + (volume[at + 1] << 8));
  Put(volume, 50, uint16_t(-sum), 2);
}
// An FFS2 volume of erase polarity 1 with the files one after another on
// 8-byte boundaries, then erased space up to whole 512-byte blocks; FFS3,
// whose files may be large, with ffs3.
Bytes Volume(std::initializer_list<Bytes> files, size_t spare = 64, bool ffs3 = false) {
  Bytes out(FirstFile, 0);
  for (const Bytes &file : files) {
    out.resize((out.size() + 7) / 8 * 8, 0xff);
    out.insert(out.end(), file.begin(), file.end());
  }
  out.resize((out.size() + spare + 511) / 512 * 512, 0xff);
  const Bytes ffs2 = {0x78, 0xe5, 0x8c, 0x8c, 0x3d, 0x8a, 0x1c, 0x4f, 0x99, 0x35, 0x89, 0x61, 0x85, 0xc3, 0x2d, 0xd3};
  const Bytes ffs3Guid = {0x7a, 0xc0, 0x73, 0x54, 0xcb, 0x3d, 0xca, 0x4d,
                          0xbd, 0x6f, 0x1e, 0x96, 0x89, 0xe7, 0x34, 0x9a};
  std::copy_n((ffs3 ? ffs3Guid : ffs2).begin(), 16, out.begin() + 16);
  Put(out, 32, out.size(), 8);
  Put(out, 40, 0x4856465f, 4);  // _FVH
  Put(out, 44, 0x00000e06, 4);  // read enabled, status, sticky write, memory mapped, erase polarity 1
  Put(out, 48, FirstFile, 2);
  out[55] = 2;
  Put(out, 56, out.size() / 512, 4);
  Put(out, 60, 512, 4);
  ResealVolume(out);
  return out;
}

const Bytes TrueEnd = {0x06, 0x08};
// A file of a dependency and a RAW section: sound as it is.
Bytes PlainData() { return Join({Section(PeiDepex, TrueEnd), Section(Raw, Bytes(20, 0x5a))}); }
Bytes PlainFile(uint8_t id) { return File(id, PlainData()); }

Bytes Changed(Bytes volume, const std::function<void(Bytes &)> &change) {
  change(volume);
  return volume;
}

struct HostileCase {
  const char *name;
  std::function<Bytes()> volume;
  int status;
  std::string line;  // in the one line on stderr
};

const HostileCase Cases[] = {
    {"volume header checksum", [] { return Changed(Volume({PlainFile(1)}), [](Bytes &v) { v[50] ^= 1; }); }, 1,
     "volume at 0x00000000: header checksum"},
    {"file header checksum", [] { return Changed(Volume({PlainFile(1)}), [](Bytes &v) { v[FirstFile + 16] ^= 1; }); }, 1,
     "file 04030201-0605-0807-090a-0b0c0d0e0f10 at 0x00000048: header checksum"},
    {"file data checksum", [] { return Changed(Volume({PlainFile(1)}), [](Bytes &v) { v[FirstFile + 30] ^= 1; }); }, 1,
     "at 0x00000048: data checksum 0x"},
    {"block map short of the volume",
     [] { return Changed(Volume({PlainFile(1)}), [](Bytes &v) { Put(v, 60, 256, 4), ResealVolume(v); }); }, 1,
     "the block map covers 0x100 bytes, FvLength is 0x200"},
    {"volume length past the end",
     [] { return Changed(Volume({PlainFile(1)}), [](Bytes &v) { Put(v, 32, v.size() + 512, 8), ResealVolume(v); }); }, 2,
     "FvLength 0x400 but the volume has 0x200 bytes"},
    {"header length past the volume",
     [] { return Changed(Volume({PlainFile(1)}), [](Bytes &v) { Put(v, 48, 0xfffe, 2), ResealVolume(v); }); }, 2,
     "HeaderLength 65534 does not fit the volume"},
    {"file size past the end",
     [] { return Changed(Volume({PlainFile(1)}), [](Bytes &v) { Put(v, FirstFile + 20, 0x10000, 3), Reseal(v, FirstFile); }); },
     2, "size 0x10000 runs past the end of the volume (0x1b8 bytes left)"},
    {"a file that overlaps the next",
     [] {
       return Changed(Volume({PlainFile(1), PlainFile(2)}), [](Bytes &v) { Put(v, FirstFile + 20, 24 + 32 + 8, 3), Reseal(v, FirstFile); });
     },
     2, "file 04030201-0605-0807-090a-0b0c0d0e0f10 at 0x00000048: its size 0x40 reaches into the file at 0x00000080"},
    {"a zero-length file",
     [] { return Changed(Volume({PlainFile(1)}), [](Bytes &v) { Put(v, FirstFile + 20, 0, 3), Reseal(v, FirstFile); }); }, 2,
     "size 0 is smaller than its 24-byte header"},
    {"a large file whose Size is not zero",
     [] { return Volume({LargeFile(1, PlainData(), 0x38)}, 64, true); },
     2, "file 04030201-0605-0807-090a-0b0c0d0e0f10 at 0x00000048: a large file whose Size is 0x38, not 0"},
    {"a zero-length section", [] { return Volume({File(1, Join({Section(PeiDepex, TrueEnd), Bytes(4, 0)}))}); }, 2,
     "size 0 is smaller than its 4-byte header"},
    {"a section past its file",
     [] { return Volume({File(1, Changed(Section(Raw, Bytes(8, 0)), [](Bytes &s) { Put(s, 0, 13, 3); }))}); }, 2,
     "size 0xd runs past what holds it (0xc bytes left)"},
    {"sections nested too deep",
     [] {
       Bytes inner = Section(Raw, Bytes(4, 0));
       for (int level = 0; level < 9; ++level) inner = Uncompressed(inner);
       return Volume({File(1, inner)});
     },
     2, "sections nested more than 8 deep"},
    {"a dependency without END", [] { return Volume({File(1, Section(PeiDepex, {0x06}))}); }, 2, "PEI_DEPEX): no END"},
    {"a dependency that overflows its stack",
     [] {
       Bytes depex(65, 0x06);  // TRUE 65 times, then AND them together
       depex.insert(depex.end(), 64, 0x03);
       depex.push_back(0x08);
       return Volume({File(1, Section(PeiDepex, depex))});
     },
     2, "more than 64 values on the stack at byte 64"},
    {"a dependency of an operator without operands", [] { return Volume({File(1, Section(PeiDepex, {0x06, 0x03, 0x08}))}); },
     2, "AND at byte 1 has fewer than two operands"},
    {"a PE32 section too small for its image",
     [] { return Volume({File(1, Join({Section(PeiDepex, TrueEnd), Section(Pe32, {'M', 'Z', 0, 0, 0, 0})}))}); }, 2,
     "section at 0x00000068 (PE32): "},
    {"a TE section too small for its header",
     [] { return Volume({File(1, Join({Section(PeiDepex, TrueEnd), Section(Te, {'V', 'Z', 0x4c, 0x01})}))}); }, 2,
     "TE image of 4 bytes, shorter than its header"},
    {"free space not erased", [] { return Changed(Volume({PlainFile(1)}), [](Bytes &v) { v[v.size() - 1] = 0; }); }, 2,
     "byte 0x000001ff of the free space after the last file is not erased"},
    {"more sections than the reader holds",
     [] {
       Bytes sections;
       const Bytes empty = Section(Raw, {});
       for (int i = 0; i < 65537; ++i) sections.insert(sections.end(), empty.begin(), empty.end());
       return Volume({File(1, sections)});
     },
     2, "more than 65536 files and sections, at 0x0004005c"},
};

class HostileVolume : public fvtest::VolumeTest, public testing::WithParamInterface<HostileCase> {};

TEST_P(HostileVolume, StopsWithOneClearLine) {
  const HostileCase &c = GetParam();
  fvtest::WriteBytes(Path("hostile.fv"), c.volume());
  const fvtest::Outcome run = Fvtool("list hostile.fv", 30);
  EXPECT_EQ(run.status, c.status) << run.err;
  const auto lines = fvtest::Lines(run.err);
  ASSERT_EQ(lines.size(), 1u) << run.err;
  EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].rfind("fvtool: ", 0), 0u) << lines[0];
  if (c.status == 2) {
    EXPECT_EQ(run.out, "") << "a volume that cannot be walked is not listed";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileVolume, testing::ValuesIn(Cases), [](const auto &info) {
  std::string name = info.param.name;
  for (char &c : name) c = std::isalnum(uint8_t(c)) ? c : '_';
  return name;
});

// The sound volume the cases start from lists cleanly, so that each case
// fails for its one defect.
TEST_F(HostileVolume, TheVolumeTheyStartFromIsSound) {
  fvtest::WriteBytes(Path("sound.fv"), Volume({PlainFile(1), PlainFile(2)}));
  const fvtest::Outcome run = Fvtool("list sound.fv");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // A large file as PI lays it out: its size from ExtendedSize, its
  // sections after the 32-byte header.
  fvtest::WriteBytes(Path("large.fv"), Volume({LargeFile(1, PlainData())}, 64, true));
  const fvtest::Outcome large = Fvtool("list large.fv");
  EXPECT_EQ(large.status, 0) << large.err;
  EXPECT_NE(large.out.find("at 0x00000048: PEIM (type 06), 64 bytes, attributes 41,"), std::string::npos) << large.out;
  EXPECT_NE(large.out.find("section at 0x00000068: PEI_DEPEX"), std::string::npos) << large.out;
}

// A path that is not a regular file is refused as bad input, at once.
TEST_F(HostileVolume, PathsThatAreNoFile) {
  for (const char *path : {".", "/dev/zero", "missing.fv"}) {
    const fvtest::Outcome run = Fvtool(std::string("list ") + path, 30);
    EXPECT_EQ(run.status, 2) << path;
    EXPECT_EQ(fvtest::Lines(run.err).size(), 1u) << path << ": " << run.err;
  }
}

// So is an output that is not one, before anything is read or written: a
// FIFO with no reader would hold the write at the end for ever.
TEST_F(HostileVolume, OutputsThatAreNoFile) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  for (const std::string output : {"fifo", ".", "/dev/null"}) {
    for (const std::string &command : {"ffs " + std::string(DEBUG_LEVEL_PEI_IMAGE) + " --guid ModuleFileGuid -o " + output,
                                      "build -o " + output + " " + DEBUG_LEVEL_PEI_FFS}) {
      const fvtest::Outcome run = Fvtool(command, 30);
      EXPECT_EQ(run.status, 2) << command;
      EXPECT_EQ(run.out, "") << command;
      EXPECT_EQ(fvtest::Lines(run.err).size(), 1u) << command << ": " << run.err;
    }
  }
  EXPECT_TRUE(std::filesystem::is_fifo(Path("fifo")));
}

}  // namespace
