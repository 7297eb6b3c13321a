// The firmware-file services (PI Volume 1), over the volumes the platform
// holds: a VolumeHandle is a volume's first byte, a FileHandle a file's
// header, as the dispatcher hands it to the file's PEIM. With no volume
// each answers as PI gives for none found: the searches EFI_NOT_FOUND, the
// services that take a handle EFI_INVALID_PARAMETER, since no handle names
// a file or volume. A bare image's FileHandle, its load address, names no
// file either. A null out-pointer, or one that cannot be written, is
// EFI_INVALID_PARAMETER throughout.
#include <algorithm>
#include <array>

#include "SimPlatform/Foundation.h"
#include "Support/LittleEndian.h"

namespace sim {

namespace {

// A search of SearchType finds the file: EFI_FV_FILETYPE_ALL every file but
// pad files, which are the file system's filler between files, not
// content; any other type only its own files.
bool Matches(const FirmwareFile &file, uint8_t searchType) {
  return searchType == abi::FileTypeAll ? file.type != abi::FileTypePad : file.type == searchType;
}

// The file of the volume whose header lies at handle, else the volume's
// end. Files are in the order they lie, so the search halves: a PEIM that
// walks a volume of many files takes time in step with their number.
std::vector<FirmwareFile>::const_iterator FileIn(const FirmwareVolumeRange &volume, GuestAddress handle) {
  const auto file = std::lower_bound(volume.files.begin(), volume.files.end(), handle,
                                     [](const FirmwareFile &f, GuestAddress at) { return f.handle < at; });
  return file != volume.files.end() && file->handle == handle ? file : volume.files.end();
}

}  // namespace

const FirmwareVolumeRange *Foundation::VolumeAt(GuestAddress handle) const {
  for (const FirmwareVolumeRange &volume : volumes_) {
    if (handle != 0 && volume.base == handle) return &volume;
  }
  return nullptr;
}

const FirmwareFile *Foundation::FileAt(GuestAddress handle) const {
  for (const FirmwareVolumeRange &volume : volumes_) {
    if (const auto file = FileIn(volume, handle); handle != 0 && file != volume.files.end()) return &*file;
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
  std::array<uint8_t, abi::FileInfo2Size> info{};  // FileType's padding bytes stay 0
  std::copy(file->name.begin(), file->name.end(), info.begin());
  info[abi::FileInfoType] = file->type;
  support::PutLe32(&info[abi::FileInfoAttributes], file->attributes);
  support::PutLe32(&info[abi::FileInfoBuffer], file->data);
  support::PutLe32(&info[abi::FileInfoBufferSize], file->size);
  support::PutLe32(&info[abi::FileInfo2AuthenticationStatus], 0);
  const uint32_t size = withAuthentication ? abi::FileInfo2Size : abi::FileInfoSize;
  return memory_.Write(out, info.data(), size) ? efi::Success : efi::InvalidParameter;
}

// EFI_FV_INFO of the volume: its header's attributes and file system, its
// name from the extended header (zero without one), where it lies.
uint32_t Foundation::VolumeInfo(GuestAddress handle, GuestAddress out) {
  const FirmwareVolumeRange *volume = VolumeAt(handle);
  if (volume == nullptr || out == 0) return efi::InvalidParameter;
  std::array<uint8_t, abi::VolumeInfoSize> info{};
  support::PutLe32(&info[0], volume->attributes);
  std::copy(volume->fileSystem.begin(), volume->fileSystem.end(), info.begin() + abi::VolumeInfoFormat);
  std::copy(volume->name.begin(), volume->name.end(), info.begin() + abi::VolumeInfoName);
  support::PutLe32(&info[abi::VolumeInfoStart], uint32_t(volume->base));
  support::PutLe(&info[abi::VolumeInfoSizeField], volume->length, 8);
  return memory_.Write(out, info.data(), abi::VolumeInfoSize) ? efi::Success : efi::InvalidParameter;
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
          file = FileIn(*volume, after);
          if (file != volume->files.end()) ++file;
        }
        file = std::find_if(file, volume->files.end(), [&](const FirmwareFile &f) { return Matches(f, type); });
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
      // In the volume named, or in every volume, in order, when VolumeHandle
      // is NULL: PI's search "within either the specified firmware volume or
      // all firmware volumes".
      Guid name{};
      if (a[2] == 0 || !ReadGuid(a[0], name)) return efi::InvalidParameter;
      for (const FirmwareVolumeRange &volume : volumes_) {
        if (a[1] != 0 && volume.base != a[1]) continue;
        for (const FirmwareFile &file : volume.files) {
          if (file.name == name && file.type != abi::FileTypePad) return Write32(a[2], file.handle) ? efi::Success : efi::InvalidParameter;
        }
      }
      Write32(a[2], 0);  // not found: the handle is NULL
      return efi::NotFound;
    }
    case Service::FfsGetFileInfo:   // (FileHandle, FileInfo)
      return FileInfo(a[0], a[1], false);
    case Service::FfsGetFileInfo2:  // (FileHandle, FileInfo)
      return FileInfo(a[0], a[1], true);
    case Service::FfsGetVolumeInfo:  // (VolumeHandle, VolumeInfo)
      return VolumeInfo(a[0], a[1]);
    default: break;
  }
  return efi::InvalidParameter;
}

}  // namespace sim
