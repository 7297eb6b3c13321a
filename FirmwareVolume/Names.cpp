/*
 * Turns the type bytes of FFS files and sections into names to show. The two public functions
 * search a table of values and names, and a byte found nowhere still gets a word rather than an
 * error. File types also have ranges, tested around the table search. The views returned point at
 * string literals, so they outlive the call.
 */
#include <string_view>

#include "FirmwareVolume/Layout.h"

namespace fv {
namespace {

struct Name {
  uint8_t value;
  std::string_view name;
};

constexpr Name FileTypes[] = {
    {file_type::Raw, "RAW"},
    {file_type::Freeform, "FREEFORM"},
    {file_type::SecurityCore, "SECURITY_CORE"},
    {file_type::PeiCore, "PEI_CORE"},
    {file_type::DxeCore, "DXE_CORE"},
    {file_type::Peim, "PEIM"},
    {file_type::Driver, "DRIVER"},
    {file_type::CombinedPeimDriver, "COMBINED_PEIM_DRIVER"},
    {file_type::Application, "APPLICATION"},
    {file_type::Mm, "MM"},
    {file_type::FirmwareVolumeImage, "FIRMWARE_VOLUME_IMAGE"},
    {file_type::CombinedMmDxe, "COMBINED_MM_DXE"},
    {file_type::MmCore, "MM_CORE"},
    {file_type::MmStandalone, "MM_STANDALONE"},
    {file_type::MmCoreStandalone, "MM_CORE_STANDALONE"},
    {file_type::FfsPad, "FFS_PAD"},
};

constexpr Name SectionTypes[] = {
    {section_type::Compression, "COMPRESSION"},
    {section_type::GuidDefined, "GUID_DEFINED"},
    {section_type::Disposable, "DISPOSABLE"},
    {section_type::Pe32, "PE32"},
    {section_type::Pic, "PIC"},
    {section_type::Te, "TE"},
    {section_type::DxeDepex, "DXE_DEPEX"},
    {section_type::Version, "VERSION"},
    {section_type::UserInterface, "USER_INTERFACE"},
    {section_type::Compatibility16, "COMPATIBILITY16"},
    {section_type::FirmwareVolumeImage, "FIRMWARE_VOLUME_IMAGE"},
    {section_type::FreeformSubtypeGuid, "FREEFORM_SUBTYPE_GUID"},
    {section_type::Raw, "RAW"},
    {section_type::PeiDepex, "PEI_DEPEX"},
    {section_type::MmDepex, "MM_DEPEX"},
};

// The array length is deduced from the table passed, so an entry can be added without a count to
// keep in step.
template <size_t N>
std::string_view Find(const Name (&names)[N], uint8_t value, std::string_view otherwise) {
  for (const Name &entry : names) {
    if (entry.value == value) return entry.name;
  }
  return otherwise;
}

}  // namespace

std::string_view FileTypeName(uint8_t type) {
  if (type >= 0xc0 && type <= 0xdf) return "OEM";
  if (type >= 0xe0 && type <= 0xef) return "DEBUG";
  // The fallback is picked before the search but used only on a miss: 0xf5 gives FFS, 0xa0 gives
  // unknown.
  return Find(FileTypes, type, type >= 0xf1 ? "FFS" : "unknown");
}

std::string_view SectionTypeName(uint8_t type) { return Find(SectionTypes, type, "unknown"); }

}  // namespace fv
