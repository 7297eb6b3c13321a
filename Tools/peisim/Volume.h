// The PEIMs of a firmware volume as a PEI dispatcher finds them: each valid
// file of type PEIM with its dependency expression and the image that runs
// in place where it lies in flash.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FirmwareVolume/Volume.h"
#include "PeImage/PeImage.h"
#include "SimPlatform/FirmwareFiles.h"
#include "Support/Expected.h"

namespace peisim {

struct Peim {
  support::Guid guid{};
  std::string name;             // its user-interface section, else its GUID
  uint32_t fileHandle = 0;      // the flash address of its file header
  std::optional<fv::Depex> depex;  // none: the file has no dependency section
  // The image as the engine runs it: a PE32 image as it lies, fixed up for
  // where it lies; a TE image as the PE32 image it came from would run, its
  // base where that image's first byte would be.
  pe::Image image;
  uint32_t loadBase = 0;
  // Why the PEIM cannot run, when its file holds no image this platform
  // can run: the dispatcher reports it as never run, with this line.
  std::string notRunnable;
};

struct FlashVolume {
  std::vector<uint8_t> bytes;
  uint32_t address = 0;  // of its first byte in flash
  fv::Volume volume;
  std::vector<Peim> peims;  // in the order of their files
};

// The volume file at path, lying at address in flash. One line of error
// when it does not read as a volume, the platform cannot map it there, an
// image of it is not fixed up for where it lies (the line says where the
// volume boots, as nothing moves its images), another check of it fails (a
// checksum), or no PEIM has an image that can run. A PEIM whose file has no image section, or only one inside a
// compressed or GUID-defined section the reader does not unpack, is kept
// as not runnable, that section named by its type.
support::Expected<FlashVolume> LoadVolume(const std::string &path, uint32_t address);

// The volume as the platform's firmware-file services find it: its valid
// files in order, each with its sections depth first, at their flash
// addresses.
sim::FirmwareVolumeRange Described(const FlashVolume &flash);

// Whether the PE32 image in the file at path is the image of peim, a PEIM
// of flash: that image, in the form the volume holds it (PE32 or TE) and
// rebased to where it lies, is the volume's bytes there. A file that does
// not read as an image is not.
bool HoldsImage(const FlashVolume &flash, const Peim &peim, const std::string &path);

}  // namespace peisim
