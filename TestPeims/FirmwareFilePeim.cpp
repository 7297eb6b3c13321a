// The firmware-file services from the PEIM's own FileHandle. Dispatched
// from a volume, it finds the volume, its own file by type and by name,
// its file's information and its own PE32 image section; then, as a PEIM
// finds the data it ships with, a sibling freeform file by name, its raw
// sections by instance and its freeform subtype section. Booted as a bare
// image, whose FileHandle names no file, it finds no volume and no
// section. Its marker HOBs say what it saw: from a volume, SeenMarker 1,
// its file's type, the files a search of every type found and the pad
// files a search of that type found, then the sibling's data size, and
// DataMarker the first four bytes of each of the sibling's two raw
// sections; as a bare image SeenMarker 2.
#include "TestPeims/TestPeim.h"

namespace {

// 5e3f0c1a-7d24-4b86-9a51-c8e02f6b3d97
constexpr EFI_GUID SeenMarker = {0x5e3f0c1a, 0x7d24, 0x4b86, {0x9a, 0x51, 0xc8, 0xe0, 0x2f, 0x6b, 0x3d, 0x97}};
// 9b64e0d2-3c1f-4a87-b5e9-0d7a2c4f6e18
constexpr EFI_GUID DataMarker = {0x9b64e0d2, 0x3c1f, 0x4a87, {0xb5, 0xe9, 0x0d, 0x7a, 0x2c, 0x4f, 0x6e, 0x18}};
// The sibling file, c0f19a2e-4b7d-4e31-9a6c-2d8e5f1b7a40, and the subtype
// GUID its freeform subtype section starts with,
// 3a7d9c21-6e54-4f0b-8c3d-91b2e4f6a785.
constexpr EFI_GUID SiblingFile = {0xc0f19a2e, 0x4b7d, 0x4e31, {0x9a, 0x6c, 0x2d, 0x8e, 0x5f, 0x1b, 0x7a, 0x40}};
constexpr EFI_GUID SiblingSubtype = {0x3a7d9c21, 0x6e54, 0x4f0b, {0x8c, 0x3d, 0x91, 0xb2, 0xe4, 0xf6, 0xa7, 0x85}};

// PI Volume 3: file types, section types, the size of an FFS file's header
// (EFI_FFS_FILE_HEADER), and the image's DOS signature "MZ".
constexpr EFI_FV_FILETYPE FileTypeAll = 0x00, FileTypeFreeform = 0x02, FileTypePeim = 0x06, FileTypePad = 0xF0;
constexpr EFI_SECTION_TYPE SectionPe32 = 0x10, SectionFreeformSubtypeGuid = 0x18, SectionRaw = 0x19;
constexpr UINTN FileHeaderSize = 24;
constexpr UINTN MaxFiles = 256;

bool Within(const VOID *Inner, const VOID *Outer, UINT32 OuterSize) {
  const UINTN At = reinterpret_cast<UINTN>(Inner), Start = reinterpret_cast<UINTN>(Outer);
  return At >= Start && At < Start + OuterSize;
}

UINT32 First4(const VOID *Data) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  return UINT32(Bytes[0]) | UINT32(Bytes[1]) << 8 | UINT32(Bytes[2]) << 16 | UINT32(Bytes[3]) << 24;
}

EFI_STATUS BareImage(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_FILE_HANDLE FileHandle) {
  EFI_PEI_FV_HANDLE Volume = nullptr;
  CHECK((*PeiServices)->FfsFindNextVolume(PeiServices, 0, &Volume) == EFI_NOT_FOUND);
  VOID *Section = nullptr;
  CHECK((*PeiServices)->FfsFindSectionData(PeiServices, SectionPe32, FileHandle, &Section) == EFI_NOT_FOUND);
  return AddMarker(PeiServices, SeenMarker, 2);
}

// The sibling as a PEIM reads the data it ships with: by name in every
// volume and in its own, right after the PEIM's file, its raw sections by
// instance and its subtype section. Its data size is left in Size.
EFI_STATUS ReadSibling(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_FV_HANDLE Volume, EFI_PEI_FILE_HANDLE Self,
                       UINT32 &Size) {
  EFI_PEI_FILE_HANDLE Sibling = nullptr, InVolume = nullptr, Next = Self;
  CHECK((*PeiServices)->FfsFindFileByName(&SiblingFile, nullptr, &Sibling) == EFI_SUCCESS);
  CHECK((*PeiServices)->FfsFindFileByName(&SiblingFile, Volume, &InVolume) == EFI_SUCCESS && InVolume == Sibling);
  CHECK((*PeiServices)->FfsFindNextFile(PeiServices, FileTypeAll, Volume, &Next) == EFI_SUCCESS && Next == Sibling);

  EFI_FV_FILE_INFO2 Info = {};
  Info.AuthenticationStatus = 0xFFFFFFFF;
  CHECK((*PeiServices)->FfsGetFileInfo2(Sibling, &Info) == EFI_SUCCESS);
  CHECK(SameGuid(Info.FileName, SiblingFile) && Info.FileType == FileTypeFreeform && Info.AuthenticationStatus == 0);
  CHECK(Info.Buffer == static_cast<UINT8 *>(Sibling) + FileHeaderSize);

  VOID *Raw[2] = {};
  for (UINTN Instance = 0; Instance < 2; ++Instance) {
    UINT32 Authentication = 0xFFFFFFFF;
    CHECK((*PeiServices)->FindSectionData3(PeiServices, SectionRaw, Instance, Sibling, &Raw[Instance], &Authentication) ==
          EFI_SUCCESS);
    CHECK(Authentication == 0 && Within(Raw[Instance], Info.Buffer, Info.BufferSize));
  }
  VOID *Data = nullptr;
  UINT32 Authentication = 0;
  CHECK((*PeiServices)->FindSectionData3(PeiServices, SectionRaw, 2, Sibling, &Data, &Authentication) == EFI_NOT_FOUND);
  CHECK((*PeiServices)->FfsFindSectionData(PeiServices, SectionRaw, Sibling, &Data) == EFI_SUCCESS && Data == Raw[0]);
  CHECK((*PeiServices)->FfsFindSectionData(PeiServices, SectionFreeformSubtypeGuid, Sibling, &Data) == EFI_SUCCESS);
  CHECK(SameGuid(*static_cast<const EFI_GUID *>(Data), SiblingSubtype));
  CHECK((*PeiServices)->FfsFindSectionData(PeiServices, SectionPe32, Sibling, &Data) == EFI_NOT_FOUND);
  Size = Info.BufferSize;
  return AddMarker(PeiServices, DataMarker, First4(Raw[0]), First4(Raw[1]));
}

// How many files of the type a search finds, each one checked to be of it
// (of any type but pad files for EFI_FV_FILETYPE_ALL).
UINTN CountFiles(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_FV_HANDLE Volume, EFI_FV_FILETYPE Type) {
  EFI_PEI_FILE_HANDLE Found = nullptr;
  UINTN Count = 0;
  while (Count < MaxFiles && (*PeiServices)->FfsFindNextFile(PeiServices, Type, Volume, &Found) == EFI_SUCCESS) {
    EFI_FV_FILE_INFO Info = {};
    if ((*PeiServices)->FfsGetFileInfo(Found, &Info) != EFI_SUCCESS) return MaxFiles;
    if (Type == FileTypeAll ? Info.FileType == FileTypePad : Info.FileType != Type) return MaxFiles;
    ++Count;
  }
  return Found == nullptr ? Count : MaxFiles;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI PeimEntry(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  EFI_FV_FILE_INFO File = {};
  const EFI_STATUS Info = (*PeiServices)->FfsGetFileInfo(FileHandle, &File);
  if (Info == EFI_INVALID_PARAMETER) return BareImage(PeiServices, FileHandle);
  CHECK(Info == EFI_SUCCESS && File.FileType == FileTypePeim);

  EFI_PEI_FV_HANDLE Volume = nullptr;
  CHECK((*PeiServices)->FfsFindNextVolume(PeiServices, 0, &Volume) == EFI_SUCCESS && Volume != nullptr);
  EFI_PEI_FV_HANDLE Next = nullptr;
  CHECK((*PeiServices)->FfsFindNextVolume(PeiServices, 1, &Next) == EFI_NOT_FOUND);
  EFI_FV_INFO VolumeInfo = {};
  CHECK((*PeiServices)->FfsGetVolumeInfo(Volume, &VolumeInfo) == EFI_SUCCESS);
  CHECK(VolumeInfo.FvStart == Volume && VolumeInfo.FvSize != 0);
  CHECK(Within(FileHandle, Volume, UINT32(VolumeInfo.FvSize)));

  // Its own file among the volume's PEIMs.
  EFI_PEI_FILE_HANDLE Found = nullptr;
  bool Self = false;
  for (UINTN Peims = 0;
       Peims < MaxFiles && (*PeiServices)->FfsFindNextFile(PeiServices, FileTypePeim, Volume, &Found) == EFI_SUCCESS;
       ++Peims) {
    Self = Self || Found == FileHandle;
  }
  CHECK(Self && Found == nullptr);
  const UINTN Files = CountFiles(PeiServices, Volume, FileTypeAll), Pads = CountFiles(PeiServices, Volume, FileTypePad);
  CHECK(Files < MaxFiles && Pads < MaxFiles);

  EFI_PEI_FILE_HANDLE ByName = nullptr;
  CHECK((*PeiServices)->FfsFindFileByName(&File.FileName, Volume, &ByName) == EFI_SUCCESS && ByName == FileHandle);

  // Its image: the PE32 section's data, inside the file's data, begins "MZ".
  VOID *Image = nullptr;
  CHECK((*PeiServices)->FfsFindSectionData(PeiServices, SectionPe32, FileHandle, &Image) == EFI_SUCCESS);
  CHECK(Within(Image, File.Buffer, File.BufferSize));
  const UINT8 *Signature = static_cast<const UINT8 *>(Image);
  CHECK(Signature[0] == 'M' && Signature[1] == 'Z');

  UINT32 SiblingSize = 0;
  const EFI_STATUS Sibling = ReadSibling(PeiServices, Volume, FileHandle, SiblingSize);
  if (EFI_ERROR(Sibling)) return Sibling;
  return AddMarker(PeiServices, SeenMarker, 1 | UINT32(File.FileType) << 8 | UINT32(Files) << 16 | UINT32(Pads) << 24,
                   SiblingSize);
}
