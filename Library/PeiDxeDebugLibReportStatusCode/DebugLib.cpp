// Debug library that sends assertions and debug messages unformatted, as
// status codes. A listener elsewhere in the firmware formats them.
#include <stdarg.h>

#include "AssertionSites.h"
#include "DebugRecords.h"
#include "Guid/DebugLevel.h"
#include "Library/BaseLib.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/PeiServicesTablePointerLib.h"
#include "Library/ReportStatusCodeLib.h"
#include "Ppi/ReadOnlyVariable2.h"

extern "C" CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *LocateReadOnlyVariable2(VOID);

namespace {

constexpr EFI_STATUS_CODE_TYPE AssertCodeType = EFI_ERROR_CODE | EFI_ERROR_UNRECOVERED;
constexpr EFI_STATUS_CODE_VALUE AssertCodeValue = EFI_SOFTWARE_DXE_BS_DRIVER | EFI_SW_EC_ILLEGAL_SOFTWARE_STATE;
constexpr EFI_STATUS_CODE_VALUE DebugCodeValue = EFI_SOFTWARE_DXE_BS_DRIVER | EFI_DC_UNSPECIFIED;
static_assert(AssertCodeType == 0x90000002 && AssertCodeValue == 0x03050007 && DebugCodeValue == 0x03050000);

UINT32 ReadLittleEndian32(CONST UINT8 *Bytes) {
  return UINT32(Bytes[0]) | UINT32(Bytes[1]) << 8 | UINT32(Bytes[2]) << 16 | UINT32(Bytes[3]) << 24;
}

// The mask in "EFIDebug", read afresh on every message; the default while the
// variable PPI is missing or the variable cannot be read.
UINT32 CurrentDebugLevelMask() {
  UINT32 DebugLevelMask = DefaultDebugLevelMask;
  UINT8 Data[DebugLevelVariableSize] = {};  // a short variable leaves zero bytes, not stack contents
  UINTN DataSize = sizeof(Data);
  CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *Variable = LocateReadOnlyVariable2();
  if (Variable != nullptr) {
    EFI_STATUS Status =
        Variable->GetVariable(Variable, DebugLevelVariableName, &DebugLevelVariableGuid, nullptr, &DataSize, Data);
    if (!EFI_ERROR(Status)) {
      DebugLevelMask = ReadLittleEndian32(Data);
    }
  }
  return DebugLevelMask;
}

bool IsFlagCharacter(CHAR8 Character) {
  return Character == ' ' || Character == '+' || Character == '-' || Character == '.' ||
         (Character >= '0' && Character <= '9');
}

// Bytes of argument a conversion character consumes (0 for text such as '%').
UINTN ConversionArgumentSize(CHAR8 Conversion, bool Long) {
  switch (Conversion) {
    case 'd':
    case 'x':
    case 'X':
    case 'p':
      return Long ? sizeof(UINT64) : sizeof(UINT32);
    case 's':
    case 'S':
    case 'a':
    case 'g':
    case 't':
    case 'c':
    case 'r':
      return sizeof(UINT32);
    default:
      return 0;
  }
}

// Appends one argument to the packed list; false (and the line-204 report)
// when it would not fit in front of the format string.
bool PackArgument(UINT8 *&BaseListMarker, CONST UINT8 *FormatString, UINTN Size, va_list &VaListMarker) {
  if (Size == 0) {
    return true;
  }
  if (Size > UINTN(FormatString - BaseListMarker)) {
    CheckAssertion(false, AssertArgumentsFit);
    return false;
  }
  if (Size == sizeof(UINT64)) {
    WriteUnaligned64(reinterpret_cast<UINT64 *>(BaseListMarker), va_arg(VaListMarker, UINT64));
  } else {
    UINT32 Value = va_arg(VaListMarker, UINT32);
    CopyMem(BaseListMarker, &Value, sizeof(Value));
  }
  BaseListMarker += Size;
  return true;
}

}  // namespace

extern "C" CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *LocateReadOnlyVariable2(VOID) {
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesTablePointer();
  if (PeiServices == nullptr) {
    return nullptr;
  }
  VOID *Ppi = nullptr;
  EFI_STATUS Status = (*PeiServices)->LocatePpi(PeiServices, &gEfiPeiReadOnlyVariable2PpiGuid, 0, nullptr, &Ppi);
  return Status == EFI_SUCCESS ? static_cast<CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *>(Ppi) : nullptr;
}

extern "C" VOID EFIAPI DebugAssert(CONST CHAR8 *FileName, UINTN LineNumber, CONST CHAR8 *Description) {
  // Zeroed: the data-header place and the unwritten assertion-header fields
  // go out as zero bytes.
  UINT8 Buffer[AssertRecordBufferSize] = {};

  UINTN FileNameSize = AsciiStrLen(FileName) + 1;
  UINTN DescriptionSize = AsciiStrLen(Description) + 1;
  if (AssertRecordHeaderSize + FileNameSize + DescriptionSize > AssertRecordBufferSize) {
    if (AssertRecordHeaderSize + FileNameSize < AssertRecordBufferSize) {
      DescriptionSize = AssertRecordBufferSize - AssertRecordHeaderSize - FileNameSize;
    } else {
      FileNameSize = AssertRecordBufferSize - AssertRecordHeaderSize - 1;
      DescriptionSize = 1;
    }
  }

  UINT32 Line = UINT32(LineNumber);
  CopyMem(Buffer + AssertRecordLineOffset, &Line, sizeof(Line));

  UINT8 *Name = Buffer + AssertRecordHeaderSize;
  CopyMem(Name, FileName, FileNameSize);
  Name[FileNameSize - 1] = 0;
  UINT8 *Text = Name + FileNameSize;
  CopyMem(Text, Description, DescriptionSize);
  Text[DescriptionSize - 1] = 0;

  ReportStatusCodeEx(AssertCodeType, AssertCodeValue, 0, nullptr, nullptr, Buffer,
                     AssertRecordHeaderSize + FileNameSize + DescriptionSize);
}

extern "C" VOID EFIAPI DebugPrint(UINTN ErrorLevel, CONST CHAR8 *Format, ...) {
  if (!CheckAssertion(Format != nullptr, AssertFormatNotNull)) {
    return;
  }
  if ((ErrorLevel & CurrentDebugLevelMask()) == 0) {
    return;
  }

  UINTN TotalSize = AsciiStrLen(Format) + DebugRecordFixedSize;
  if (TotalSize > DebugRecordMaxTotalSize) {
    return;
  }

  // Zeroed and sized so that the TotalSize bytes sent from offset 4 stay
  // inside it: unused argument room goes out as zero bytes.
  UINT8 DebugRecordBuffer[DebugRecordBufferSize] = {};
  UINT32 Level = UINT32(ErrorLevel);
  CopyMem(DebugRecordBuffer + DebugRecordLevelOffset, &Level, sizeof(Level));
  UINT8 *FormatString = DebugRecordBuffer + DebugRecordFormatOffset;
  CopyMem(FormatString, Format, TotalSize - DebugRecordFixedSize + 1);

  // Pack the arguments the format names, in order, with no alignment between
  // them: what a listener walking the same format with the same rules reads.
  UINT8 *BaseListMarker = DebugRecordBuffer + DebugRecordArgumentsOffset;
  va_list VaListMarker;
  va_start(VaListMarker, Format);
  bool Fits = true;
  for (CONST CHAR8 *Cursor = Format; Fits && *Cursor != '\0'; ++Cursor) {
    if (*Cursor != '%') {
      continue;
    }
    bool Long = false;
    for (++Cursor; Fits; ++Cursor) {
      if (*Cursor == 'l' || *Cursor == 'L') {
        Long = true;
      } else if (*Cursor == '*') {
        Fits = PackArgument(BaseListMarker, FormatString, sizeof(UINT32), VaListMarker);
      } else if (!IsFlagCharacter(*Cursor)) {
        break;
      }
    }
    if (!Fits || *Cursor == '\0') {
      break;  // the format ends inside the conversion: no conversion character
    }
    Fits = PackArgument(BaseListMarker, FormatString, ConversionArgumentSize(*Cursor, Long), VaListMarker);
  }
  va_end(VaListMarker);
  if (!Fits) {
    return;
  }

  ReportStatusCodeEx(EFI_DEBUG_CODE, DebugCodeValue, 0, nullptr, &gEfiStatusCodeDataTypeDebugGuid,
                     DebugRecordBuffer + DebugRecordLevelOffset, TotalSize);
}
