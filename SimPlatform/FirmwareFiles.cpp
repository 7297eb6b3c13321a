// The firmware-file services (PI Volume 1), over the volumes the platform
// holds: a VolumeHandle is a volume's first byte, a FileHandle a file's
// header, as the dispatcher hands it to the file's PEIM. With no volume
// each answers as PI gives for none found: the searches EFI_NOT_FOUND, the
// services that take a handle EFI_INVALID_PARAMETER, since no handle names
// a file or volume. A bare image's FileHandle, its load address, names no
// file either. A null out-pointer, or one that cannot be written, is
// EFI_INVALID_PARAMETER throughout.
#include <algorithm>

#include "SimPlatform/Foundation.h"
#include "Support/LittleEndian.h"

namespace sim {

namespace {

constexpr uint8_t FileTypeAll = 0x00;  // EFI_FV_FILETYPE_ALL: no filtering
constexpr uint32_t FileInfoSize = 32;  // EFI_FV_FILE_INFO
constexpr uint32_t FileInfo2Size = 36; // EFI_FV_FILE_INFO2: AuthenticationStatus after it
constexpr uint32_t VolumeInfoSize = 48;  // EFI_FV_INFO, FvSize at 40

}  // namespace

const FirmwareVolumeRange *Foundation::VolumeAt(GuestAddress handle) const {
  for (const FirmwareVolumeRange &volume : volumes_) {
    if (handle != 0 && volume.base == handle) return &volume;
  }
  return nullptr;
}

const FirmwareFile *Foundation::FileAt(GuestAddress handle) const {
  for (const FirmwareVolumeRange &volume : volumes_) {
    for (const FirmwareFile &file : volume.files) {
      if (handle != 0 && file.handle == handle) return &file;
    }
  }
  return nullptr;
}

// The instance-th section of the type in the file (from 0), its data's
// address written to out; no file, or no such section: EFI_NOT_FOUND.
uint32_t Foundation::FindSection(const FirmwareFile *file, uint8_t type, uint32_t instance, GuestAddress out,
                                 GuestAddress authentication) {
  if (out == 0) return efi::InvalidParameter;
  if (file == nullptr) return efi::NotFound;
  for (const FirmwareSection &section : file->sections) {
    if (section.type != type || instance-- != 0) continue;
    // No section here went through a GUID-defined section's
    // authentication: its status is 0.
    if (authentication != 0 && !Write32(authentication, 0)) return efi::InvalidParameter;
    return Write32(out, section.data) ? efi::Success : efi::InvalidParameter;
  }
  return efi::NotFound;
}

// EFI_FV_FILE_INFO (and EFI_FV_FILE_INFO2's AuthenticationStatus, 0) of the
// file: its name, type and attributes, and its data past the header.
uint32_t Foundation::FileInfo(GuestAddress handle, GuestAddress out, bool withAuthentication) {
  const FirmwareFile *file = FileAt(handle);
  if (file == nullptr || out == 0) return efi::InvalidParameter;
  std::vector<uint8_t> info(file->name.begin(), file->name.end());
  support::AppendLe(info, file->type, 4);  // FileType, then 3 bytes of padding
  support::AppendLe(info, file->attributes, 4);
  support::AppendLe(info, file->data, 4);
  support::AppendLe(info, file->size, 4);
  if (withAuthentication) support::AppendLe(info, 0, 4);
  static_assert(FileInfo2Size == FileInfoSize + 4);
  return memory_.Write(out, info.data(), uint32_t(info.size())) ? efi::Success : efi::InvalidParameter;
}

uint32_t Foundation::FirmwareFiles(Service service, std::span<const uint32_t> a) {
  switch (service) {
    case Service::FfsFindNextVolume:  // (PeiServices, Instance, VolumeHandle)
      if (a[2] == 0) return efi::InvalidParameter;
      if (a[1] >= volumes_.size()) return efi::NotFound;
      return Write32(a[2], uint32_t(volumes_[a[1]].base)) ? efi::Success : efi::InvalidParameter;
    case Service::FfsFindNextFile: {  // (PeiServices, SearchType, VolumeHandle, FileHandle)
      uint32_t after = 0;
      if (!Read32(a[3], after)) return efi::InvalidParameter;
      const FirmwareVolumeRange *volume = VolumeAt(a[2]);
      if (volume != nullptr) {
        const uint8_t type = uint8_t(a[1]);
        // From the first file, or from the one after the file *FileHandle names.
        auto file = volume->files.begin();
        if (after != 0) {
          file = std::find_if(file, volume->files.end(), [&](const FirmwareFile &f) { return f.handle == after; });
          if (file != volume->files.end()) ++file;
        }
        file = std::find_if(file, volume->files.end(),
                            [&](const FirmwareFile &f) { return type == FileTypeAll || f.type == type; });
        if (file != volume->files.end()) {
          return Write32(a[3], file->handle) ? efi::Success : efi::InvalidParameter;
        }
      }
      Write32(a[3], 0);  // no more files: the handle is NULL
      return efi::NotFound;
    }
    case Service::FfsFindSectionData:  // (PeiServices, SectionType, FileHandle, SectionData)
      return FindSection(FileAt(a[2]), uint8_t(a[1]), 0, a[3], 0);
    case Service::FindSectionData3:  // (PeiServices, SectionType, SectionInstance, FileHandle, SectionData, AuthenticationStatus)
      if (a[5] == 0) return efi::InvalidParameter;
      return FindSection(FileAt(a[3]), uint8_t(a[1]), a[2], a[4], a[5]);
    case Service::FfsFindFileByName: {  // (FileName, VolumeHandle, FileHandle)
      Guid name{};
      if (a[1] == 0 || a[2] == 0 || !ReadGuid(a[0], name)) return efi::InvalidParameter;
      if (const FirmwareVolumeRange *volume = VolumeAt(a[1])) {
        for (const FirmwareFile &file : volume->files) {
          if (file.name == name) return Write32(a[2], file.handle) ? efi::Success : efi::InvalidParameter;
        }
      }
      return efi::NotFound;
    }
    case Service::FfsGetFileInfo:   // (FileHandle, FileInfo)
      return FileInfo(a[0], a[1], false);
    case Service::FfsGetFileInfo2:  // (FileHandle, FileInfo)
      return FileInfo(a[0], a[1], true);
    case Service::FfsGetVolumeInfo: {  // (VolumeHandle, VolumeInfo)
      const FirmwareVolumeRange *volume = VolumeAt(a[0]);
      if (volume == nullptr || a[1] == 0) return efi::InvalidParameter;
      std::vector<uint8_t> info;
      support::AppendLe(info, volume->attributes, 4);
      info.insert(info.end(), volume->fileSystem.begin(), volume->fileSystem.end());
      info.insert(info.end(), volume->name.begin(), volume->name.end());
      support::AppendLe(info, volume->base, 4);     // FvStart, at 36
      support::AppendLe(info, volume->length, 8);   // FvSize, at 40: 8-byte aligned as it is
      static_assert(4 + 16 + 16 + 4 + 8 == VolumeInfoSize);
      return memory_.Write(a[1], info.data(), VolumeInfoSize) ? efi::Success : efi::InvalidParameter;
    }
    default: break;
  }
  return efi::InvalidParameter;
}

}  // namespace sim
