// Every assertion the module and its kit routines can raise, each one named
// constant: the source path in the build tree, the line and the expression
// text that the assertion record carries.
#pragma once

#include "Library/DebugLib.h"

struct ASSERTION_SITE {
  CONST CHAR8 *FileName;
  UINT32 LineNumber;
  CONST CHAR8 *Description;
};

inline constexpr CHAR8 DebugLibPath[] = "Library/PeiDxeDebugLibReportStatusCode/DebugLib";
inline constexpr CHAR8 StringPath[] = "MdePkg/Override/Library/BaseLib/String";
inline constexpr CHAR8 CopyMemPath[] = "MdePkg/Library/BaseMemoryLibRepStr/CopyMemWrapper";
inline constexpr CHAR8 HobLibPath[] = "MdePkg/Library/PeiHobLib/HobLib";
inline constexpr CHAR8 PeiServicesPath[] = "MdePkg/Library/PeiServicesTablePointerLibIdt/PeiServicesTablePointer";
inline constexpr CHAR8 ReadIdtrPath[] = "MdePkg/Library/BaseLib/X86ReadIdtr";
inline constexpr CHAR8 ReportStatusCodePath[] = "MdeModulePkg/Library/PeiReportStatusCodeLib/ReportStatusCodeLib";
inline constexpr CHAR8 UnalignedPath[] = "MdePkg/Library/BaseLib/Unaligned";

inline constexpr ASSERTION_SITE AssertFormatNotNull = {DebugLibPath, 67, "Format != ((void *) 0)"};
inline constexpr ASSERTION_SITE AssertArgumentsFit = {DebugLibPath, 204, "(CHAR8 *)BaseListMarker <= FormatString"};
inline constexpr ASSERTION_SITE AssertStringLengthLimit = {StringPath, 1225, "((BOOLEAN)(0==1))"};
inline constexpr ASSERTION_SITE AssertCopyDestinationInRange = {
    CopyMemPath, 56, "(Length - 1) <= (0xFFFFFFFF - (UINTN)DestinationBuffer)"};
inline constexpr ASSERTION_SITE AssertCopySourceInRange = {CopyMemPath, 57,
                                                           "(Length - 1) <= (0xFFFFFFFF - (UINTN)SourceBuffer)"};
inline constexpr ASSERTION_SITE AssertHobCreated = {HobLibPath, 250, "Hob != ((void *) 0)"};
inline constexpr ASSERTION_SITE AssertHobDataPresent = {HobLibPath, 424, "Data != ((void *) 0) || DataLength == 0"};
// Never raised: with the services pointer missing, no report can be sent.
inline constexpr ASSERTION_SITE AssertPeiServicesPresent = {PeiServicesPath, 48, "PeiServices != ((void *) 0)"};
inline constexpr ASSERTION_SITE AssertIdtrPresent = {ReadIdtrPath, 37, "Idtr != ((void *) 0)"};
inline constexpr ASSERTION_SITE AssertExtendedDataPresent = {
    ReportStatusCodePath, 466, "!((ExtendedData == ((void *) 0)) && (ExtendedDataSize != 0))"};
inline constexpr ASSERTION_SITE AssertExtendedDataSized = {
    ReportStatusCodePath, 470, "!((ExtendedData != ((void *) 0)) && (ExtendedDataSize == 0))"};
inline constexpr ASSERTION_SITE AssertReadUnaligned64Buffer = {UnalignedPath, 192, "Buffer != ((void *) 0)"};
inline constexpr ASSERTION_SITE AssertWriteUnaligned64Buffer = {UnalignedPath, 219, "Buffer != ((void *) 0)"};

// Reports the site when Holds is false; returns Holds so that the caller can
// go on safely: `if (!CheckAssertion(Ptr != nullptr, AssertHobCreated)) return nullptr;`
inline bool CheckAssertion(bool Holds, CONST ASSERTION_SITE &Site) {
  if (!Holds) {
    DebugAssert(Site.FileName, Site.LineNumber, Site.Description);
  }
  return Holds;
}
