// The services of EFI_PEI_SERVICES beyond the PPI database, and the PPIs the
// platform provides, against what PI gives for each. Expected GUIDs, types
// and layouts are written here from PI, not taken from the model.
#include <gtest/gtest.h>

#include "Tests/SimPlatform/FoundationFixture.h"
#include "Support/Crc32.h"
#include "Support/Guid.h"
#include "Support/LittleEndian.h"

namespace {

using namespace foundationtest;

constexpr uint32_t AlreadyStarted = 0x80000014;
constexpr uint32_t Aborted = 0x80000015;
constexpr uint32_t PageSize = 0x1000;

sim::Guid GuidOf(const char *text) { return *support::ParseGuid(text); }
const sim::Guid ProgressCodePpi = GuidOf("229832d3-7a30-4b36-b827-f40cb7d45436");
const sim::Guid RscHandlerPpi = GuidOf("0065d394-9951-4144-82a3-0afc8579c251");
const sim::Guid MemoryInstalledPpi = GuidOf("f894643d-c449-42d1-8ea8-85bdd8c65bde");
const sim::Guid StackHob = GuidOf("4ed4bf27-4092-42e9-807d-527b1d00c9bd");

// HOB fields as PI lays them out.
uint16_t TypeOf(const Bytes &hob) { return *support::ReadLe16(hob, 0); }
uint64_t U64(const Bytes &bytes, size_t at) { return *support::ReadLe(bytes, at, 8); }
struct Allocation {
  sim::Guid name;
  uint64_t base, length;
  uint32_t type;
  bool operator==(const Allocation &) const = default;
};
std::vector<Allocation> Allocations(const std::vector<Bytes> &hobs) {
  std::vector<Allocation> found;
  for (const Bytes &hob : hobs) {
    if (TypeOf(hob) != 2) continue;
    EXPECT_EQ(hob.size(), 48u);
    found.push_back({*support::GuidAt(hob, 8), U64(hob, 24), U64(hob, 32), *support::ReadLe32(hob, 40)});
  }
  return found;
}

class ServicesTest : public FoundationTest {
 public:
  uint64_t Read64(GuestAddress address) {
    Bytes bytes(8);
    EXPECT_TRUE(memory_.Read(address, bytes.data(), 8));
    return U64(bytes, 0);
  }
  Bytes Phit() { return foundation_.Hobs().at(0); }
  // A PPI descriptor at Local + offset that ends its list.
  GuestAddress PpiDescriptor(uint32_t offset, const sim::Guid &guid, GuestAddress ppi) {
    memory_.Put(Local + offset + 12, Bytes(guid.begin(), guid.end()));
    memory_.Put32(Local + offset, 0x80000010);
    memory_.Put32(Local + offset + 4, Local + offset + 12);
    memory_.Put32(Local + offset + 8, ppi);
    return Local + offset;
  }
  GuestAddress Locate(const sim::Guid &guid) {
    memory_.Put(Local + 0xF00, Bytes(guid.begin(), guid.end()));
    if (Call(Service::LocatePpi, {0, Local + 0xF00, 0, 0, Local + 0xF10}) != 0) return 0;
    return memory_.U32(Local + 0xF10);
  }
};

TEST(Crc32, GivesTheStandardCheckValue) {
  const std::string text = "123456789";
  EXPECT_EQ(support::Crc32({reinterpret_cast<const uint8_t *>(text.data()), text.size()}), 0xCBF43926u);
}

TEST_F(ServicesTest, TableServesEverySlotAndCarriesItsCrc32) {
  const GuestAddress table = memory_.U32(foundation_.PeiServices());
  Bytes bytes(136);
  ASSERT_TRUE(memory_.Read(table, bytes.data(), 136));
  EXPECT_EQ(*support::ReadLe32(bytes, 12), 136u);  // HeaderSize: the whole table
  for (uint32_t offset = 24; offset < 136; offset += 4) {
    EXPECT_NE(*support::ReadLe32(bytes, offset), 0u) << "slot at " << offset;
  }
  // CpuIo (96) and PciCfg (100) name PPIs whose members are served.
  for (uint32_t member = 0; member < 80; member += 4) {
    EXPECT_EQ(memory_.U32(memory_.U32(table + 96) + member),
              Platform().serviceEntries[size_t(Service::CpuIoMemRead) + member / 4]);
  }
  EXPECT_EQ(memory_.U32(memory_.U32(table + 100) + 8), Platform().serviceEntries[size_t(Service::PciCfgModify)]);
  const uint32_t crc = *support::ReadLe32(bytes, 16);
  support::PutLe32(bytes.data() + 16, 0);
  EXPECT_EQ(crc, support::Crc32(bytes));
}

TEST_F(ServicesTest, BootModeComesFromThePlatformAndSetBootModeChangesThePhit) {
  sim::PlatformSetup setup;
  setup.bootMode = 0x11;  // BOOT_ON_S3_RESUME
  Reset(setup);
  EXPECT_EQ(Call(Service::GetBootMode, {0, Local}), 0u);
  EXPECT_EQ(memory_.U32(Local), 0x11u);
  EXPECT_EQ(*support::ReadLe32(Phit(), 12), 0x11u);
  EXPECT_EQ(Call(Service::SetBootMode, {0, 0x20}), 0u);  // BOOT_IN_RECOVERY_MODE
  EXPECT_EQ(Call(Service::GetBootMode, {0, Local}), 0u);
  EXPECT_EQ(memory_.U32(Local), 0x20u);
  EXPECT_EQ(*support::ReadLe32(Phit(), 12), 0x20u);
  EXPECT_EQ(Call(Service::GetBootMode, {0, 0}), teststatus::InvalidParameter);
}

TEST_F(ServicesTest, PlatformResourcesFollowThePhit) {
  sim::PlatformSetup setup;
  setup.resources = {{0, 7, MemoryBase, MemorySize}, {1, 1, 0xFED00000, 0x1000}};  // system memory, MMIO
  Reset(setup);
  const auto hobs = foundation_.Hobs();
  ASSERT_EQ(hobs.size(), 4u);
  for (size_t index = 1; index <= 2; ++index) {
    EXPECT_EQ(TypeOf(hobs[index]), 3);  // EFI_HOB_TYPE_RESOURCE_DESCRIPTOR
    EXPECT_EQ(hobs[index].size(), 48u);
  }
  EXPECT_EQ((std::array{*support::ReadLe32(hobs[1], 24), *support::ReadLe32(hobs[1], 28)}), (std::array{0u, 7u}));
  EXPECT_EQ((std::array{U64(hobs[1], 32), U64(hobs[1], 40)}), (std::array<uint64_t, 2>{MemoryBase, MemorySize}));
  EXPECT_EQ((std::array{U64(hobs[2], 32), U64(hobs[2], 40)}), (std::array<uint64_t, 2>{0xFED00000, 0x1000}));
}

TEST_F(ServicesTest, PoolIsTheBodyOfAMemoryPoolHob) {
  ASSERT_EQ(Call(Service::AllocatePool, {0, 13, Local}), 0u);
  const auto hobs = foundation_.Hobs();
  ASSERT_EQ(hobs.size(), 3u);
  EXPECT_EQ(TypeOf(hobs[1]), 7);    // EFI_HOB_TYPE_MEMORY_POOL
  EXPECT_EQ(hobs[1].size(), 24u);   // the header and 13 bytes, in 8-byte steps
  EXPECT_EQ(memory_.U32(Local), foundation_.HobListStart() + 56 + 8);
  EXPECT_EQ(Call(Service::AllocatePool, {0, 13, 0}), teststatus::InvalidParameter);
  EXPECT_EQ(Call(Service::AllocatePool, {0, 0x10000, Local}), teststatus::OutOfResources);
  EXPECT_EQ(Call(Service::AllocatePool, {0, 0x3FF0, Local}), teststatus::OutOfResources);  // past the HOB memory
  EXPECT_EQ(foundation_.Hobs().size(), 3u);
}

TEST_F(ServicesTest, PagesComeFromTheTopOfFreeMemoryEachWithItsHob) {
  const uint64_t top = U64(Phit(), 32);  // EfiFreeMemoryTop
  ASSERT_EQ(Call(Service::AllocatePages, {0, 4, 2, Local}), 0u);  // EfiBootServicesData
  const uint64_t first = Read64(Local);
  EXPECT_EQ(first % PageSize, 0u);
  EXPECT_LE(first + 2 * PageSize, top);
  EXPECT_EQ(U64(Phit(), 32), first);
  ASSERT_EQ(Call(Service::AllocatePages, {0, 10, 1, Local + 8}), 0u);  // EfiACPIMemoryNVS
  const uint64_t second = Read64(Local + 8);
  EXPECT_EQ(second + PageSize, first);
  EXPECT_EQ(Allocations(foundation_.Hobs()),
            (std::vector<Allocation>{{{}, first, 2 * PageSize, 4}, {{}, second, PageSize, 10}}));

  // The HOB list and the pages share the memory: here no third page fits.
  EXPECT_EQ(Call(Service::AllocatePages, {0, 4, 1, Local}), teststatus::OutOfResources);
  for (uint32_t type : {7u, 11u, 15u}) {  // conventional memory, MMIO, past the last type
    EXPECT_EQ(Call(Service::AllocatePages, {0, type, 1, Local}), teststatus::InvalidParameter) << type;
  }
  EXPECT_EQ(Call(Service::AllocatePages, {0, 4, 1, 0}), teststatus::InvalidParameter);

  EXPECT_EQ(Call(Service::FreePages, {0, uint32_t(first) + 1, 0, 2}), teststatus::InvalidParameter);
  EXPECT_EQ(Call(Service::FreePages, {0, uint32_t(first), 0, 1}), teststatus::NotFound);  // not what was handed out
  EXPECT_EQ(Call(Service::FreePages, {0, uint32_t(first), 0, 2}), 0u);
  EXPECT_EQ(Call(Service::FreePages, {0, uint32_t(first), 0, 2}), teststatus::NotFound);
  EXPECT_EQ(Allocations(foundation_.Hobs()), (std::vector<Allocation>{{{}, second, PageSize, 10}}));
  EXPECT_EQ(TypeOf(foundation_.Hobs()[1]), 0xFFFE);  // EFI_HOB_TYPE_UNUSED
}

TEST_F(ServicesTest, InstalledMemoryTakesTheHobListAndTheAllocationsThatFollow) {
  ASSERT_EQ(Call(Service::AllocatePool, {0, 8, Local}), 0u);
  const GuestAddress begin = MemoryBase + 0x10000;
  const uint32_t length = 0x40000;
  ASSERT_EQ(Call(Service::InstallPeiMemory, {0, begin, 0, length, 0}), 0u);
  EXPECT_EQ(Call(Service::InstallPeiMemory, {0, begin, 0, length, 0}), AlreadyStarted);

  ASSERT_EQ(Call(Service::GetHobList, {0, Local}), 0u);
  EXPECT_EQ(memory_.U32(Local), begin);
  const Bytes phit = Phit();
  EXPECT_EQ((std::array{U64(phit, 16), U64(phit, 24), U64(phit, 32)}),
            (std::array<uint64_t, 3>{begin + length, begin, begin + length}));  // top, bottom, free top
  const auto hobs = foundation_.Hobs();
  ASSERT_EQ(hobs.size(), 4u);  // PHIT, the pool moved with the list, the stack, end
  EXPECT_EQ(TypeOf(hobs[1]), 7);
  EXPECT_EQ(Allocations(hobs), (std::vector<Allocation>{{StackHob, StackBase, StackSize, 4}}));
  EXPECT_EQ(U64(phit, 48), begin + 56 + 16 + 48);  // EfiEndOfHobList

  ASSERT_EQ(Call(Service::AllocatePages, {0, 4, 1, Local}), 0u);
  EXPECT_EQ(Read64(Local), begin + length - PageSize);
}

TEST_F(ServicesTest, MemoryOutsideThePlatformEndsTheRunNamingInstallPeiMemory) {
  EXPECT_EQ(Call(Service::InstallPeiMemory, {0, MemoryBase + MemorySize - 0x1000, 0, 0x2000, 0}), Aborted);
  ASSERT_TRUE(foundation_.Stopped());
  EXPECT_EQ(foundation_.Stopped()->kind(), "service fault");
  EXPECT_EQ(foundation_.Stopped()->detail.rfind("InstallPeiMemory: ", 0), 0u) << foundation_.Stopped()->detail;
  EXPECT_FALSE(foundation_.MemoryInstalled());
}

// Once the PEIM that installed memory returns, the Foundation installs the
// permanent-memory PPI and calls each image that registered for shadow again.
TEST_F(ServicesTest, AfterTheInstallingPeimReturnsShadowedImagesRunAgain) {
  std::vector<uint32_t> shadowStatuses;
  bool notified = false;
  const GuestAddress memoryNotify = guest_.Add([&](auto) {
    notified = true;
    return 0u;
  });
  const GuestAddress shadowed = guest_.Add([&](auto a) {
    shadowStatuses.push_back(Call(Service::RegisterForShadow, {a[0]}));
    return 0u;
  });
  const GuestAddress installer = guest_.Add([&](auto) {
    memory_.Put(Local + 0x40, Bytes(MemoryInstalledPpi.begin(), MemoryInstalledPpi.end()));
    memory_.Put32(Local + 0x50, 0x80000020), memory_.Put32(Local + 0x54, Local + 0x40);
    memory_.Put32(Local + 0x58, memoryNotify);
    Call(Service::NotifyPpi, {0, Local + 0x50});
    const uint32_t status = Call(Service::InstallPeiMemory, {0, MemoryBase, 0, MemorySize, 0});
    EXPECT_FALSE(notified);  // not before it returns
    return status;
  });
  EXPECT_EQ(foundation_.Dispatch(shadowed, 0x5000), 0u);
  EXPECT_EQ(shadowStatuses, std::vector<uint32_t>{0});
  EXPECT_EQ(Call(Service::RegisterForShadow, {0x5000}), teststatus::NotFound);  // no image of it is running
  EXPECT_EQ(foundation_.Dispatch(installer, 0x6000), 0u);
  EXPECT_TRUE(notified);
  memory_.Put(Local + 0x40, Bytes(MemoryInstalledPpi.begin(), MemoryInstalledPpi.end()));
  EXPECT_EQ(Call(Service::LocatePpi, {0, Local + 0x40, 0, 0, Local + 0x60}), 0u);
  EXPECT_EQ(shadowStatuses, (std::vector<uint32_t>{0, AlreadyStarted}));
}

TEST_F(ServicesTest, CopyMemAndSetMemDoTheirWorkOrEndTheRunNamingThemselves) {
  memory_.Put(Local, {1, 2, 3, 4, 5, 6});
  Call(Service::CopyMem, {Local + 0x10, Local, 6});
  Call(Service::SetMem, {Local + 0x12, 3, 0x1EE});  // the Value is a UINT8
  Bytes copied(6);
  ASSERT_TRUE(memory_.Read(Local + 0x10, copied.data(), 6));
  EXPECT_EQ(copied, (Bytes{1, 2, 0xEE, 0xEE, 0xEE, 6}));
  EXPECT_FALSE(foundation_.Halted());

  Call(Service::CopyMem, {Local, 0x10, 4});  // the source is not memory
  ASSERT_TRUE(foundation_.Stopped());
  EXPECT_EQ(foundation_.Stopped()->kind(), "service fault");
  EXPECT_EQ(foundation_.Stopped()->detail.rfind("CopyMem: ", 0), 0u) << foundation_.Stopped()->detail;
  EXPECT_EQ(guest_.aborted, std::vector<std::string>{"service fault"});
}

TEST_F(ServicesTest, StatusCodeReachesTheProgressCodePpiAndEveryListener) {
  std::vector<std::vector<uint32_t>> seen;
  auto recorder = [&](uint32_t tag) {
    return guest_.Add([&seen, tag](auto a) {
      seen.push_back({tag, a[0], a[1], a[2], a[3], a[4], a[5]});
      return 0u;
    });
  };
  const GuestAddress progress = recorder(1), first = recorder(2), second = recorder(3);
  const GuestAddress reporting = guest_.Add([&](auto) {
    seen.push_back({4});
    return Call(Service::ReportStatusCode, {0, 1, 2, 3, 0, 0});  // recorded, not handed on again
  });

  const GuestAddress router = Locate(RscHandlerPpi);
  ASSERT_NE(router, 0u);
  EXPECT_EQ(memory_.U32(router), Platform().serviceEntries[size_t(Service::RscRegister)]);
  EXPECT_EQ(Call(Service::RscRegister, {first}), 0u);
  EXPECT_EQ(Call(Service::RscRegister, {first}), AlreadyStarted);
  EXPECT_EQ(Call(Service::RscRegister, {0}), teststatus::InvalidParameter);
  EXPECT_EQ(Call(Service::RscRegister, {reporting}), 0u);
  EXPECT_EQ(Call(Service::RscRegister, {second}), 0u);
  memory_.Put32(Local + 0x100, progress);  // EFI_PEI_PROGRESS_CODE_PPI.ReportStatusCode
  ASSERT_EQ(Call(Service::InstallPpi, {0, PpiDescriptor(0x200, ProgressCodePpi, Local + 0x100)}), 0u);

  EXPECT_EQ(Call(Service::ReportStatusCode, {0, 3, 0x03050000, 7, Local + 0x300, Local + 0x400}), 0u);
  const std::vector<uint32_t> words{foundation_.PeiServices(), 3, 0x03050000, 7, Local + 0x300, Local + 0x400};
  auto tagged = [&](uint32_t tag) {
    std::vector<uint32_t> row{tag};
    row.insert(row.end(), words.begin(), words.end());
    return row;
  };
  EXPECT_EQ(seen, (std::vector<std::vector<uint32_t>>{tagged(1), tagged(2), {4}, tagged(3)}));
  EXPECT_EQ(foundation_.StatusCodes().size(), 2u);  // the platform's own record keeps both

  seen.clear();
  EXPECT_EQ(Call(Service::RscUnregister, {first}), 0u);
  EXPECT_EQ(Call(Service::RscUnregister, {first}), teststatus::NotFound);
  EXPECT_EQ(Call(Service::RscUnregister, {reporting}), 0u);
  Call(Service::ReportStatusCode, {0, 3, 0, 0, 0, 0});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ((std::array{seen[0][0], seen[1][0]}), (std::array{1u, 3u}));
}

// A progress-code PPI whose interface lies where the machine has no memory
// cannot be called: the code stays in the platform's record, and the run
// ends naming ReportStatusCode.
TEST_F(ServicesTest, AProgressCodePpiThatCannotBeReadIsAServiceFault) {
  ASSERT_EQ(Call(Service::InstallPpi, {0, PpiDescriptor(0x200, ProgressCodePpi, 0x00900000)}), 0u);
  Call(Service::ReportStatusCode, {0, 1, 0x03050000, 0, 0, 0});
  ASSERT_TRUE(foundation_.Stopped());
  EXPECT_EQ(foundation_.Stopped()->kind(), "service fault");
  EXPECT_EQ(foundation_.Stopped()->detail.rfind("ReportStatusCode: ", 0), 0u) << foundation_.Stopped()->detail;
  EXPECT_EQ(foundation_.StatusCodes().size(), 1u);
}

struct ResetCase {
  const char *name;
  Service service;
  std::vector<uint32_t> arguments;
  std::string detail;
  Bytes data;
};

class ResetTest : public ServicesTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(ResetTest, EndsTheRunWithTheResetAskedFor) {
  const ResetCase &c = GetParam();
  memory_.Put(Local, {0xDE, 0xAD, 0xBE, 0xEF});
  Call(c.service, c.arguments);
  ASSERT_TRUE(foundation_.Stopped());
  EXPECT_EQ(foundation_.Stopped()->kind(), "system reset");
  EXPECT_EQ(foundation_.Stopped()->detail, c.detail);
  ASSERT_TRUE(foundation_.ResetRequest());
  EXPECT_EQ(foundation_.ResetRequest()->data, c.data);
  EXPECT_EQ(Call(Service::GetBootMode, {0, Local}), Aborted);
}

INSTANTIATE_TEST_SUITE_P(
    Resets, ResetTest,
    ::testing::Values(ResetCase{"ResetSystem", Service::ResetSystem, {0}, "ResetSystem", {}},
                      ResetCase{"WarmWithData", Service::ResetSystem2, {1, 0, 4, Local},
                                "ResetSystem2: EfiResetWarm, EFI_SUCCESS (0x00000000), 4 bytes of data",
                                {0xDE, 0xAD, 0xBE, 0xEF}},
                      ResetCase{"ShutdownAfterAnError", Service::ResetSystem2, {2, 0x80000007, 0, 0},
                                "ResetSystem2: EfiResetShutdown, EFI_DEVICE_ERROR (0x80000007), 0 bytes of data",
                                {}}),
    [](const auto &info) { return std::string(info.param.name); });

// With no firmware volume, each firmware-file service answers as PI gives
// for none found; a null out-pointer is an invalid parameter.
struct FileCase {
  Service service;
  std::vector<uint32_t> arguments;
  uint32_t status;
};

TEST_F(ServicesTest, FirmwareFileServicesFindNoVolume) {
  const FileCase cases[] = {
      {Service::FfsFindNextVolume, {0, 0, Local}, teststatus::NotFound},
      {Service::FfsFindNextVolume, {0, 0, 0}, teststatus::InvalidParameter},
      {Service::FfsFindNextFile, {0, 0xFF, 0x1234, Local}, teststatus::NotFound},
      {Service::FfsFindSectionData, {0, 0x10, 0x1234, Local}, teststatus::NotFound},
      {Service::FfsFindFileByName, {Local, 0x1234, Local + 4}, teststatus::NotFound},
      {Service::FfsFindFileByName, {0, 0x1234, Local + 4}, teststatus::InvalidParameter},
      {Service::FfsFindFileByName, {Local, 0, Local + 4}, teststatus::NotFound},  // every volume: none
      {Service::FindSectionData3, {0, 0x10, 0, 0x1234, Local, Local + 4}, teststatus::NotFound},
      {Service::FfsGetFileInfo, {0x1234, Local}, teststatus::InvalidParameter},
      {Service::FfsGetFileInfo2, {0x1234, Local}, teststatus::InvalidParameter},
      {Service::FfsGetVolumeInfo, {0x1234, Local}, teststatus::InvalidParameter},
  };
  for (const FileCase &c : cases) {
    EXPECT_EQ(Call(c.service, c.arguments), c.status) << sim::ServicePiName(c.service);
  }
  EXPECT_FALSE(foundation_.Halted());
}

// Over a volume the platform holds, each service answers from its files
// and sections: the handles are the volume's and the files' headers, a
// search goes on after the handle it is given, the info structures are laid
// out as PI gives them (EFI_FV_FILE_INFO, EFI_FV_FILE_INFO2, EFI_FV_INFO).
// A volume of a PEIM, a pad file and a freeform file, as a volume reader
// describes one.
constexpr GuestAddress Volume = 0xFFF00000, First = Volume + 0x48, Pad = Volume + 0x1e8, Second = Volume + 0x200;
const sim::Guid fileSystem = *support::ParseGuid("8c8ce578-8a3d-4f1c-9935-896185c32dd3");
const sim::Guid volumeName = *support::ParseGuid("0b2c4d6e-1a3b-4c5d-8e9f-a0b1c2d3e4f5");
const sim::Guid firstName = *support::ParseGuid("11111111-2222-4333-8444-555555555555");
const sim::Guid secondName = *support::ParseGuid("66666666-7777-4888-9999-aaaaaaaaaaaa");

sim::PlatformSetup WithVolume() {
  sim::FirmwareVolumeRange volume{Volume, 0x1000, 0x0004feff, fileSystem, volumeName, {}};
  // A PEIM: its dependency (0x1b), then a compression section (0x01) and the
  // PE32 (0x10) and user-interface (0x15) sections inside it.
  volume.files.push_back({First, firstName, 0x06, 0x204, First + 0x18, 0x1a0,
                          {{0x1b, First + 0x1c, 2}, {0x01, First + 0x24, 0x185}, {0x10, First + 0x34, 0x160},
                           {0x15, First + 0x198, 0x10}}});
  // A pad file (0xf0) before a freeform file with two raw sections (0x19),
  // given before the others: a search goes in the order the files lie.
  volume.files.insert(volume.files.begin(), {Second, secondName, 0x02, 0x200, Second + 0x18, 0x20,
                                             {{0x19, Second + 0x1c, 4}, {0x19, Second + 0x24, 4}}});
  volume.files.insert(volume.files.begin(), {Pad, sim::Guid{}, 0xf0, 0x200, Pad + 0x18, 0x10, {}});
  sim::PlatformSetup setup;
  setup.volumes = {volume};
  return setup;
}

TEST_F(ServicesTest, FirmwareFileServicesAnswerFromTheVolume) {
  Reset(WithVolume());
  const GuestAddress out = Local + 0x100, auth = Local + 0x104;

  EXPECT_EQ(Call(Service::FfsFindNextVolume, {0, 0, out}), 0u);
  EXPECT_EQ(memory_.U32(out), Volume);
  EXPECT_EQ(Call(Service::FfsFindNextVolume, {0, 1, out}), teststatus::NotFound);

  // EFI_FV_FILETYPE_ALL finds each file in turn but the pad file, then none
  // (a NULL handle); a search for pad files finds it.
  memory_.Put32(out, 0);
  EXPECT_EQ(Call(Service::FfsFindNextFile, {0, 0x00, Volume, out}), 0u);
  EXPECT_EQ(memory_.U32(out), First);
  EXPECT_EQ(Call(Service::FfsFindNextFile, {0, 0x00, Volume, out}), 0u);
  EXPECT_EQ(memory_.U32(out), Second);
  EXPECT_EQ(Call(Service::FfsFindNextFile, {0, 0x00, Volume, out}), teststatus::NotFound);
  EXPECT_EQ(memory_.U32(out), 0u);
  EXPECT_EQ(Call(Service::FfsFindNextFile, {0, 0xf0, Volume, out}), 0u);
  EXPECT_EQ(memory_.U32(out), Pad);
  // By type: the freeform file from the start; after it, no PEIM.
  EXPECT_EQ(Call(Service::FfsFindNextFile, {0, 0x02, Volume, out}), 0u);
  EXPECT_EQ(memory_.U32(out), Second);
  EXPECT_EQ(Call(Service::FfsFindNextFile, {0, 0x06, Volume, out}), teststatus::NotFound);
  memory_.Put32(out, 0);
  EXPECT_EQ(Call(Service::FfsFindNextFile, {0, 0x06, Volume + 8, out}), teststatus::NotFound);

  // Sections, inside an encapsulation section too; an instance counts from 0.
  EXPECT_EQ(Call(Service::FfsFindSectionData, {0, 0x10, First, out}), 0u);
  EXPECT_EQ(memory_.U32(out), First + 0x34);
  EXPECT_EQ(Call(Service::FfsFindSectionData, {0, 0x19, First, out}), teststatus::NotFound);
  memory_.Put32(auth, 0xFFFFFFFF);
  EXPECT_EQ(Call(Service::FindSectionData3, {0, 0x19, 1, Second, out, auth}), 0u);
  EXPECT_EQ(memory_.U32(out), Second + 0x24);
  EXPECT_EQ(memory_.U32(auth), 0u);
  EXPECT_EQ(Call(Service::FindSectionData3, {0, 0x19, 2, Second, out, auth}), teststatus::NotFound);
  EXPECT_EQ(Call(Service::FfsFindSectionData, {0, 0x10, Volume, out}), teststatus::NotFound);

  memory_.Put(Local + 0x200, Bytes(secondName.begin(), secondName.end()));
  EXPECT_EQ(Call(Service::FfsFindFileByName, {Local + 0x200, Volume, out}), 0u);
  EXPECT_EQ(memory_.U32(out), Second);
  memory_.Put32(out, 0);
  EXPECT_EQ(Call(Service::FfsFindFileByName, {Local + 0x200, 0, out}), 0u);  // NULL: every volume
  EXPECT_EQ(memory_.U32(out), Second);
  memory_.Put(Local + 0x200, Bytes(volumeName.begin(), volumeName.end()));
  EXPECT_EQ(Call(Service::FfsFindFileByName, {Local + 0x200, Volume, out}), teststatus::NotFound);
  EXPECT_EQ(memory_.U32(out), 0u);
  memory_.Put(Local + 0x200, Bytes(16, 0));  // the pad file's name, which names no file
  EXPECT_EQ(Call(Service::FfsFindFileByName, {Local + 0x200, 0, out}), teststatus::NotFound);

  // EFI_FV_FILE_INFO2: FileName, FileType at 16, FileAttributes at 20,
  // Buffer (the data past the header) at 24, BufferSize at 28, then
  // AuthenticationStatus; EFI_FV_FILE_INFO stops before it.
  memory_.Put(Local + 0x300, Bytes(40, 0xEE));
  EXPECT_EQ(Call(Service::FfsGetFileInfo2, {First, Local + 0x300}), 0u);
  Bytes info(40);
  ASSERT_TRUE(memory_.Read(Local + 0x300, info.data(), 40));
  EXPECT_EQ(Bytes(info.begin(), info.begin() + 16), Bytes(firstName.begin(), firstName.end()));
  EXPECT_EQ(info[16], 0x06);
  EXPECT_EQ(*support::ReadLe32(info, 20), 0x204u);
  EXPECT_EQ(*support::ReadLe32(info, 24), First + 0x18);
  EXPECT_EQ(*support::ReadLe32(info, 28), 0x1a0u);
  EXPECT_EQ(*support::ReadLe32(info, 32), 0u);
  EXPECT_EQ(*support::ReadLe32(info, 36), 0xEEEEEEEEu);
  memory_.Put(Local + 0x300, Bytes(40, 0xEE));
  EXPECT_EQ(Call(Service::FfsGetFileInfo, {Second, Local + 0x300}), 0u);
  ASSERT_TRUE(memory_.Read(Local + 0x300, info.data(), 40));
  EXPECT_EQ(*support::ReadLe32(info, 24), Second + 0x18);
  EXPECT_EQ(*support::ReadLe32(info, 32), 0xEEEEEEEEu);
  EXPECT_EQ(Call(Service::FfsGetFileInfo, {Volume, Local + 0x300}), teststatus::InvalidParameter);

  // EFI_FV_INFO: FvAttributes, FvFormat at 4, FvName at 20, FvStart at 36,
  // FvSize (8-byte aligned) at 40.
  EXPECT_EQ(Call(Service::FfsGetVolumeInfo, {Volume, Local + 0x300}), 0u);
  ASSERT_TRUE(memory_.Read(Local + 0x300, info.data(), 48 - 8));
  EXPECT_EQ(*support::ReadLe32(info, 0), 0x0004feffu);
  EXPECT_EQ(Bytes(info.begin() + 4, info.begin() + 20), Bytes(fileSystem.begin(), fileSystem.end()));
  EXPECT_EQ(Bytes(info.begin() + 20, info.begin() + 36), Bytes(volumeName.begin(), volumeName.end()));
  EXPECT_EQ(*support::ReadLe32(info, 36), Volume);
  EXPECT_EQ(Read64(Local + 0x300 + 40), 0x1000u);
  EXPECT_EQ(Call(Service::FfsGetVolumeInfo, {First, Local + 0x300}), teststatus::InvalidParameter);
  EXPECT_FALSE(foundation_.Halted());
}

// Over a volume, a handle that names no volume or file of it (a section's
// data, an address inside a file, a file as VolumeHandle and the volume as
// FileHandle) and an out-pointer that is null or names memory the machine
// does not have: each as PI gives, and the run goes on.
TEST_F(ServicesTest, FirmwareFileServicesRefuseWhatNamesNothing) {
  Reset(WithVolume());
  constexpr GuestAddress Nowhere = 0x90000000;  // no memory of the platform
  const GuestAddress out = Local + 0x100;
  memory_.Put(Local + 0x200, Bytes(secondName.begin(), secondName.end()));
  const FileCase cases[] = {
      {Service::FfsFindNextVolume, {0, 0, Nowhere}, teststatus::InvalidParameter},
      {Service::FfsFindNextFile, {0, 0x00, First, out}, teststatus::NotFound},
      {Service::FfsFindNextFile, {0, 0x00, Volume, Nowhere}, teststatus::InvalidParameter},
      {Service::FfsFindSectionData, {0, 0x10, First + 0x34, out}, teststatus::NotFound},
      {Service::FfsFindSectionData, {0, 0x10, First + 8, out}, teststatus::NotFound},
      {Service::FfsFindSectionData, {0, 0x10, First, 0}, teststatus::InvalidParameter},
      {Service::FfsFindSectionData, {0, 0x10, First, Nowhere}, teststatus::InvalidParameter},
      {Service::FindSectionData3, {0, 0x10, 0, First, out, 0}, teststatus::InvalidParameter},
      {Service::FindSectionData3, {0, 0x10, 0, First, out, Nowhere}, teststatus::InvalidParameter},
      {Service::FfsFindFileByName, {Nowhere, Volume, out}, teststatus::InvalidParameter},
      {Service::FfsFindFileByName, {Local + 0x200, First, out}, teststatus::NotFound},
      {Service::FfsFindFileByName, {Local + 0x200, Volume, Nowhere}, teststatus::InvalidParameter},
      {Service::FfsGetFileInfo, {First + 0x18, Local + 0x300}, teststatus::InvalidParameter},
      {Service::FfsGetFileInfo, {First, 0}, teststatus::InvalidParameter},
      {Service::FfsGetFileInfo2, {First, Nowhere}, teststatus::InvalidParameter},
      {Service::FfsGetVolumeInfo, {Volume + 0x48, Local + 0x300}, teststatus::InvalidParameter},
      {Service::FfsGetVolumeInfo, {Volume, 0}, teststatus::InvalidParameter},
      {Service::FfsGetVolumeInfo, {Volume, Nowhere}, teststatus::InvalidParameter},
  };
  for (const FileCase &c : cases) {
    memory_.Put32(out, 0);
    EXPECT_EQ(Call(c.service, c.arguments), c.status) << sim::ServicePiName(c.service) << " " << c.arguments[1];
  }
  EXPECT_FALSE(foundation_.Halted());
}

}  // namespace
