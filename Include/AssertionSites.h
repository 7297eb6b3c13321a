// Every assertion the module and its kit routines can raise, in one table:
// the source path in the build tree, the line and the expression text that
// the assertion record carries.
#pragma once

#include "Library/DebugLib.h"

struct ASSERTION_SITE {
  CONST CHAR8 *FileName;
  UINT32 LineNumber;
  CONST CHAR8 *Description;
};

enum ASSERTION_SITE_ID : UINTN {
  AssertFormatNotNull,
  AssertArgumentsFit,
  AssertStringLengthLimit,
  AssertCopyDestinationInRange,
  AssertCopySourceInRange,
  AssertHobCreated,
  AssertHobDataPresent,
  AssertPeiServicesPresent,
  AssertIdtrPresent,
  AssertExtendedDataPresent,
  AssertExtendedDataSized,
  AssertReadUnaligned64Buffer,
  AssertWriteUnaligned64Buffer,
  AssertionSiteCount
};

inline constexpr CHAR8 DebugLibPath[] = "Library/PeiDxeDebugLibReportStatusCode/DebugLib";
inline constexpr CHAR8 StringPath[] = "MdePkg/Override/Library/BaseLib/String";
inline constexpr CHAR8 CopyMemPath[] = "MdePkg/Library/BaseMemoryLibRepStr/CopyMemWrapper";
inline constexpr CHAR8 HobLibPath[] = "MdePkg/Library/PeiHobLib/HobLib";
inline constexpr CHAR8 PeiServicesPath[] = "MdePkg/Library/PeiServicesTablePointerLibIdt/PeiServicesTablePointer";
inline constexpr CHAR8 ReadIdtrPath[] = "MdePkg/Library/BaseLib/X86ReadIdtr";
inline constexpr CHAR8 ReportStatusCodePath[] = "MdeModulePkg/Library/PeiReportStatusCodeLib/ReportStatusCodeLib";
inline constexpr CHAR8 UnalignedPath[] = "MdePkg/Library/BaseLib/Unaligned";

inline constexpr ASSERTION_SITE AssertionSites[AssertionSiteCount] = {
    {DebugLibPath, 67, "Format != ((void *) 0)"},
    {DebugLibPath, 204, "(CHAR8 *)BaseListMarker <= FormatString"},
    {StringPath, 1225, "((BOOLEAN)(0==1))"},
    {CopyMemPath, 56, "(Length - 1) <= (0xFFFFFFFF - (UINTN)DestinationBuffer)"},
    {CopyMemPath, 57, "(Length - 1) <= (0xFFFFFFFF - (UINTN)SourceBuffer)"},
    {HobLibPath, 250, "Hob != ((void *) 0)"},
    {HobLibPath, 424, "Data != ((void *) 0) || DataLength == 0"},
    {PeiServicesPath, 48, "PeiServices != ((void *) 0)"},
    {ReadIdtrPath, 37, "Idtr != ((void *) 0)"},
    {ReportStatusCodePath, 466, "!((ExtendedData == ((void *) 0)) && (ExtendedDataSize != 0))"},
    {ReportStatusCodePath, 470, "!((ExtendedData != ((void *) 0)) && (ExtendedDataSize == 0))"},
    {UnalignedPath, 192, "Buffer != ((void *) 0)"},
    {UnalignedPath, 219, "Buffer != ((void *) 0)"},
};

// Reports the site when Holds is false; returns Holds so that the caller can
// go on safely: `if (!CheckAssertion(Ptr != nullptr, AssertHobCreated)) return nullptr;`
inline BOOLEAN CheckAssertion(bool Holds, ASSERTION_SITE_ID Site) {
  if (!Holds) {
    DebugAssert(AssertionSites[Site].FileName, AssertionSites[Site].LineNumber, AssertionSites[Site].Description);
  }
  return Holds ? TRUE : FALSE;
}
