// The firmware-file services. The platform has no firmware volume yet, so
// each answers as PI gives for none found: the searches EFI_NOT_FOUND, and
// the services that take a file or volume handle EFI_INVALID_PARAMETER,
// since no handle names a valid one. A null out-pointer is
// EFI_INVALID_PARAMETER throughout.
#include "SimPlatform/Foundation.h"

namespace sim {

uint32_t Foundation::FirmwareFiles(Service service, std::span<const uint32_t> a) {
  switch (service) {
    case Service::FfsFindNextVolume:  // (PeiServices, Instance, VolumeHandle)
      return a[2] == 0 ? efi::InvalidParameter : efi::NotFound;
    case Service::FfsFindNextFile:     // (PeiServices, SearchType, VolumeHandle, FileHandle)
    case Service::FfsFindSectionData:  // (PeiServices, SectionType, FileHandle, SectionData)
      return a[3] == 0 ? efi::InvalidParameter : efi::NotFound;
    case Service::FfsFindFileByName:  // (FileName, VolumeHandle, FileHandle)
      return a[0] == 0 || a[2] == 0 ? efi::InvalidParameter : efi::NotFound;
    case Service::FindSectionData3:  // (PeiServices, SectionType, SectionInstance, FileHandle, SectionData, AuthenticationStatus)
      return a[4] == 0 || a[5] == 0 ? efi::InvalidParameter : efi::NotFound;
    case Service::FfsGetFileInfo:    // (FileHandle, FileInfo)
    case Service::FfsGetFileInfo2:   // (FileHandle, FileInfo)
    case Service::FfsGetVolumeInfo:  // (VolumeHandle, VolumeInfo)
      return efi::InvalidParameter;
    default: break;
  }
  return efi::InvalidParameter;
}

}  // namespace sim
