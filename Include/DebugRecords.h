// The two records the debug library sends, as a status-code listener reads
// them. All fields are little-endian.
#pragma once

#include "PiPei.h"

// Assertion record: a 20-byte place for a status-code data header (sent as
// zero), the assertion header, then the file name and the description, each
// NUL-terminated. The whole record is at most 200 bytes.
struct EFI_DEBUG_ASSERT_DATA {
  UINT32 LineNumber;
  UINT32 FileNameSize;  // sent as zero: listeners find the name by its NUL
  UINT32 FileName;      // a 32-bit pointer on IA-32, sent as zero
};

inline constexpr UINTN AssertRecordBufferSize = 200;
inline constexpr UINTN AssertRecordLineOffset = 20;
inline constexpr UINTN AssertRecordHeaderSize = 32;
static_assert(AssertRecordLineOffset == sizeof(EFI_STATUS_CODE_DATA));
static_assert(AssertRecordLineOffset + __builtin_offsetof(EFI_DEBUG_ASSERT_DATA, FileNameSize) == 24);
static_assert(AssertRecordLineOffset + __builtin_offsetof(EFI_DEBUG_ASSERT_DATA, FileName) == 28);
static_assert(AssertRecordLineOffset + sizeof(EFI_DEBUG_ASSERT_DATA) == AssertRecordHeaderSize);

// Debug message record, as laid out in the sender's buffer: a 4-byte lead
// that is not sent, the error level (EFI_DEBUG_INFO), 96 bytes of packed
// arguments, and the format string with its NUL. The record handed on starts
// at offset 4 and is TotalSize = length of the format + 105 bytes long.
struct EFI_DEBUG_INFO {
  UINT32 ErrorLevel;
};

inline constexpr UINTN DebugRecordLevelOffset = 4;
inline constexpr UINTN DebugRecordArgumentsOffset = 8;
inline constexpr UINTN DebugRecordArgumentsSize = 96;  // room for 12 UINT64 values
inline constexpr UINTN DebugRecordFormatOffset = 104;
inline constexpr UINTN DebugRecordMaxTotalSize = 208;
inline constexpr UINTN DebugRecordFixedSize = DebugRecordFormatOffset + 1;  // TotalSize less the format length
inline constexpr UINTN DebugRecordMaxFormatLength = DebugRecordMaxTotalSize - DebugRecordFixedSize;
// TotalSize counts the lead, so the buffer holds the lead and TotalSize bytes
// after it: the size handed on never reaches past the buffer.
inline constexpr UINTN DebugRecordBufferSize = DebugRecordLevelOffset + DebugRecordMaxTotalSize;
static_assert(DebugRecordLevelOffset + sizeof(EFI_DEBUG_INFO) == DebugRecordArgumentsOffset);
static_assert(DebugRecordArgumentsOffset + DebugRecordArgumentsSize == DebugRecordFormatOffset);
static_assert(DebugRecordFixedSize == 105 && DebugRecordMaxFormatLength == 103);
