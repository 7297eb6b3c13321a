// Debug library that sends assertions and debug messages unformatted, as
// status codes. A listener elsewhere in the firmware formats them.
#include <stdarg.h>

#include "AssertionSites.h"
#include "DebugRecords.h"
#include "Guid/DebugLevel.h"
#include "Library/BaseLib.h"
#include "Library/BaseMemoryLib.h"
#include "Library/PeiServicesTablePointerLib.h"
#include "Library/ReportStatusCodeLib.h"
#include "Ppi/ReadOnlyVariable2.h"
#include "StringInstructions.h"

extern "C" CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *LocateReadOnlyVariable2(VOID);

namespace {

constexpr EFI_STATUS_CODE_TYPE AssertCodeType = EFI_ERROR_CODE | EFI_ERROR_UNRECOVERED;
constexpr EFI_STATUS_CODE_VALUE AssertCodeValue = EFI_SOFTWARE_DXE_BS_DRIVER | EFI_SW_EC_ILLEGAL_SOFTWARE_STATE;
constexpr EFI_STATUS_CODE_VALUE DebugCodeValue = EFI_SOFTWARE_DXE_BS_DRIVER | EFI_DC_UNSPECIFIED;
static_assert(AssertCodeType == 0x90000002 && AssertCodeValue == 0x03050007 && DebugCodeValue == 0x03050000);

// The one way a field goes into a record: a direct store of its 4 or 8
// little-endian bytes, at any alignment (IA-32 needs none).
template <typename T>
void WriteField(UINT8 *At, T Value) {
  static_assert(sizeof(T) == sizeof(UINT32) || sizeof(T) == sizeof(UINT64));
  __builtin_memcpy(At, &Value, sizeof(Value));
}

UINT32 ReadLittleEndian32(CONST UINT8 *Bytes) {
  return UINT32(Bytes[0]) | UINT32(Bytes[1]) << 8 | UINT32(Bytes[2]) << 16 | UINT32(Bytes[3]) << 24;
}

// The mask in "EFIDebug", read afresh on every message; the default while the
// variable PPI is missing or the variable cannot be read. A frame of its own,
// gone before the record is built.
[[gnu::noinline]] UINT32 CurrentDebugLevelMask() {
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

struct NAMED_ARGUMENTS {
  UINTN Bytes;  // of the arguments the format names, in order, as far as they fit
  bool Fit;     // false: the next one would reach into the format string
};

// Lowercase conversion characters as bits of (Character - 'a'): those that
// take a number (8 bytes when long, else 4) and those that take 4 bytes.
constexpr UINT32 LowercaseBit(CHAR8 Character) { return 1u << (Character - 'a'); }
constexpr UINT32 LowercaseNumbers = LowercaseBit('d') | LowercaseBit('x') | LowercaseBit('p');
constexpr UINT32 LowercaseWords =
    LowercaseBit('s') | LowercaseBit('a') | LowercaseBit('g') | LowercaseBit('t') | LowercaseBit('c') | LowercaseBit('r');

// Walks the format with the listener's rules: after a '%', flag characters
// (' ', '+', '-', '.', '0' to '9') are passed over, 'l' or 'L' makes the
// conversion long and '*' takes a 4-byte value; the first character outside
// that set is the conversion character, and the walk goes on after it.
// 'd', 'x', 'X' and 'p' take 8 bytes when long, else 4; 's', 'S', 'a', 'g',
// 't', 'c' and 'r' take 4; any other ('%' included) takes none.
NAMED_ARGUMENTS NamedArguments(CONST CHAR8 *Format, UINTN Length) {
  UINTN Bytes = 0;
  CONST CHAR8 *End = Format + Length;
  for (CONST CHAR8 *Cursor = Format; (Cursor = Find(Cursor, UINTN(End - Cursor), '%')) != nullptr; ++Cursor) {
    UINTN Long = 0;  // the 4 more bytes a long number takes
    UINTN Size = 0;
    for (;;) {
      CHAR8 Character = *++Cursor;
      UINT32 Lowercase = UINT8(Character) - UINT32('a');
      if (Lowercase < 26) {  // the usual case first
        if (((LowercaseNumbers >> Lowercase) & 1) != 0) {
          Size = sizeof(UINT32) + Long;
        } else if (((LowercaseWords >> Lowercase) & 1) != 0) {
          Size = sizeof(UINT32);
        } else if (Character == 'l') {
          Long = sizeof(UINT64) - sizeof(UINT32);
          continue;
        }
        break;
      }
      switch (Character) {
        case ' ':
        case '+':
        case '-':
        case '.':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
          continue;
        case 'L':
          Long = sizeof(UINT64) - sizeof(UINT32);
          continue;
        case '*':
          if (Bytes + sizeof(UINT32) > DebugRecordArgumentsSize) {
            return {Bytes, false};
          }
          Bytes += sizeof(UINT32);
          continue;
        case 'X':
          Size = sizeof(UINT32) + Long;
          break;
        case 'S':
          Size = sizeof(UINT32);
          break;
        case '\0':
          return {Bytes, true};  // the format ends inside the conversion
        default:
          break;
      }
      break;
    }
    if (Bytes + Size > DebugRecordArgumentsSize) {
      return {Bytes, false};
    }
    Bytes += Size;
  }
  return {Bytes, true};
}

// Builds the record of a message that passed the mask and sends it, in a
// frame of its own: the record buffer is not on the stack while the format
// is measured and walked, nor under an assertion raised about it. Length is
// at most 103, so a byte holds it, and the kit's checks on the record's size
// (not null, at most 492 bytes) fall away where the compiler sees this.
[[gnu::noinline]] VOID SendDebugRecord(UINT32 ErrorLevel, CONST CHAR8 *Format, UINT8 Length, CONST UINT8 *Arguments,
                                       UINTN ArgumentBytes) {
  // Sized so that the TotalSize bytes sent from offset 4 stay inside it.
  // Only the bytes sent are written.
  UINT8 DebugRecordBuffer[DebugRecordBufferSize];
  WriteField(DebugRecordBuffer + DebugRecordLevelOffset, ErrorLevel);
  UINT8 *ArgumentList = DebugRecordBuffer + DebugRecordArgumentsOffset;
  // Every argument is a whole number of 4-byte words.
  CopyWordsUpwards(UINTN(ArgumentList), UINTN(Arguments), ArgumentBytes / sizeof(UINT32));
  ZeroWords(UINTN(ArgumentList + ArgumentBytes), (DebugRecordArgumentsSize - ArgumentBytes) / sizeof(UINT32));
  // A measured string into this buffer: neither range can pass the top of
  // memory, so the copy needs none of CopyMem's checks.
  UINT8 *FormatString = DebugRecordBuffer + DebugRecordFormatOffset;
  CopyUpwards(UINTN(FormatString), UINTN(Format), UINTN(Length) + 1);
  WriteField<UINT32>(FormatString + Length + 1, 0);  // the 4 bytes TotalSize runs past the NUL

  ReportStatusCodeEx(EFI_DEBUG_CODE, DebugCodeValue, 0, nullptr, &gEfiStatusCodeDataTypeDebugGuid,
                     DebugRecordBuffer + DebugRecordLevelOffset, Length + DebugRecordFixedSize);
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
  UINT8 Buffer[AssertRecordBufferSize];  // only the bytes sent are written

  // Both strings fit in the room after the header: a name that leaves none
  // beyond its NUL is cut to one byte less and the description to its NUL
  // alone; otherwise the description is cut to what the name leaves.
  constexpr UINTN Room = AssertRecordBufferSize - AssertRecordHeaderSize;
  UINTN FileNameSize = AsciiStrLen(FileName) + 1;
  UINTN DescriptionSize = AsciiStrLen(Description) + 1;
  if (FileNameSize >= Room) {
    FileNameSize = Room - 1;
    DescriptionSize = 1;
  } else if (DescriptionSize > Room - FileNameSize) {
    DescriptionSize = Room - FileNameSize;
  }

  // The data-header place and the unwritten assertion-header fields go out
  // as zero bytes.
  for (UINTN Offset = 0; Offset < AssertRecordHeaderSize; Offset += sizeof(UINT64)) {
    WriteField<UINT64>(Buffer + Offset, 0);
  }
  WriteField(Buffer + AssertRecordLineOffset, UINT32(LineNumber));

  UINT8 *Name = Buffer + AssertRecordHeaderSize;
  CopyMem(Name, FileName, FileNameSize);
  Name[FileNameSize - 1] = 0;
  UINT8 *Text = Name + FileNameSize;
  CopyMem(Text, Description, DescriptionSize);
  Text[DescriptionSize - 1] = 0;

  // 34 to 200 bytes, as the fit leaves it: said so that the kit's checks on
  // the size (not null, at most 492 bytes) fall away where the compiler sees
  // this, and checked as undefined behaviour in the sanitizer build.
  UINTN RecordSize = AssertRecordHeaderSize + FileNameSize + DescriptionSize;
  if (RecordSize < AssertRecordHeaderSize + 2 || RecordSize > AssertRecordBufferSize) {
    __builtin_unreachable();
  }
  ReportStatusCodeEx(AssertCodeType, AssertCodeValue, 0, nullptr, nullptr, Buffer, RecordSize);
}

extern "C" VOID EFIAPI DebugPrint(UINTN ErrorLevel, CONST CHAR8 *Format, ...) {
  if (!CheckAssertion(Format != nullptr, AssertFormatNotNull)) {
    return;
  }
  if ((ErrorLevel & CurrentDebugLevelMask()) == 0) {
    return;
  }
  UINTN Length = AsciiStrLen(Format);
  if (Length > DebugRecordMaxFormatLength) {
    return;  // TotalSize would pass 208: the message is dropped
  }

  // On IA-32 the variable arguments lie on the stack in order, each 32-bit
  // value in 4 bytes and each 64-bit one in 8, low half first, and va_list
  // points at the first: the packed list is a copy of their first bytes.
  va_list VaListMarker;
  va_start(VaListMarker, Format);
  static_assert(sizeof(VaListMarker) == sizeof(VOID *));
  CONST UINT8 *Arguments = reinterpret_cast<CONST UINT8 *>(VaListMarker);
  NAMED_ARGUMENTS Named = NamedArguments(Format, Length);
  if (Named.Fit) {
    SendDebugRecord(UINT32(ErrorLevel), Format, UINT8(Length), Arguments, Named.Bytes);
  } else {
    // The arguments named before the one that does not fit are read all the
    // same, as packing them would: a call that names more than it passes
    // meets the same memory either way.
    for (UINTN Offset = 0; Offset < Named.Bytes; Offset += sizeof(UINT32)) {
      static_cast<VOID>(*reinterpret_cast<CONST volatile UINT32 *>(Arguments + Offset));
    }
    CheckAssertion(false, AssertArgumentsFit);
  }
  va_end(VaListMarker);
}
