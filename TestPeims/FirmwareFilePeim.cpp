// The firmware-file services from the PEIM's own FileHandle. Dispatched
// from a volume, it finds the volume, its own file by type and by name,
// its file's information and its own PE32 image section; booted as a bare
// image, whose FileHandle names no file, it finds no volume and no
// section. Its marker HOB says which it saw: 1 and the file's type from a
// volume, 2 as a bare image.
#include "TestPeims/TestPeim.h"

namespace {

// 5e3f0c1a-7d24-4b86-9a51-c8e02f6b3d97
constexpr EFI_GUID SeenMarker = {0x5e3f0c1a, 0x7d24, 0x4b86, {0x9a, 0x51, 0xc8, 0xe0, 0x2f, 0x6b, 0x3d, 0x97}};

// PI Volume 3: the PEIM file type, the PE32 image section, and the image's
// DOS signature "MZ".
constexpr EFI_FV_FILETYPE FileTypeAll = 0x00, FileTypePeim = 0x06;
constexpr EFI_SECTION_TYPE SectionPe32 = 0x10;
constexpr UINTN MaxFiles = 256;

bool Within(const VOID *Inner, const VOID *Outer, UINT32 OuterSize) {
  const UINTN At = reinterpret_cast<UINTN>(Inner), Start = reinterpret_cast<UINTN>(Outer);
  return At >= Start && At < Start + OuterSize;
}

EFI_STATUS BareImage(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_FILE_HANDLE FileHandle) {
  EFI_PEI_FV_HANDLE Volume = nullptr;
  CHECK((*PeiServices)->FfsFindNextVolume(PeiServices, 0, &Volume) == EFI_NOT_FOUND);
  VOID *Section = nullptr;
  CHECK((*PeiServices)->FfsFindSectionData(PeiServices, SectionPe32, FileHandle, &Section) == EFI_NOT_FOUND);
  return AddMarker(PeiServices, SeenMarker, 2);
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

  // Its own file among the volume's PEIMs, and every file, by type ALL.
  EFI_PEI_FILE_HANDLE Found = nullptr;
  UINTN Peims = 0, Files = 0;
  bool Self = false;
  while (Peims < MaxFiles && (*PeiServices)->FfsFindNextFile(PeiServices, FileTypePeim, Volume, &Found) == EFI_SUCCESS) {
    ++Peims;
    Self = Self || Found == FileHandle;
  }
  CHECK(Self && Found == nullptr);
  while (Files < MaxFiles && (*PeiServices)->FfsFindNextFile(PeiServices, FileTypeAll, Volume, &Found) == EFI_SUCCESS) {
    ++Files;
  }
  CHECK(Files >= Peims);

  EFI_PEI_FILE_HANDLE ByName = nullptr;
  CHECK((*PeiServices)->FfsFindFileByName(&File.FileName, Volume, &ByName) == EFI_SUCCESS && ByName == FileHandle);

  // Its image: the PE32 section's data, inside the file's data, begins "MZ".
  VOID *Image = nullptr;
  CHECK((*PeiServices)->FfsFindSectionData(PeiServices, SectionPe32, FileHandle, &Image) == EFI_SUCCESS);
  CHECK(Within(Image, File.Buffer, File.BufferSize));
  const UINT8 *Signature = static_cast<const UINT8 *>(Image);
  CHECK(Signature[0] == 'M' && Signature[1] == 'Z');
  return AddMarker(PeiServices, SeenMarker, 1 | UINT32(File.FileType) << 8);
}
