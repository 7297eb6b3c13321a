// The two records the debug library sends, as a status-code listener reads
// them. All fields are little-endian.
#pragma once

#include "PiPei.h"

// Assertion record: a 20-byte place for a status-code data header (left
// zero), the assertion header, then the file name and the description, each
// NUL-terminated. The whole record is at most 200 bytes.
struct EFI_DEBUG_ASSERT_DATA {
  UINT32 LineNumber;
  UINT32 FileNameSize;  // left zero: listeners find the name by its NUL
  UINT32 FileName;      // a 32-bit pointer on IA-32, left zero
};
static_assert(sizeof(EFI_DEBUG_ASSERT_DATA) == 12);

inline constexpr UINTN AssertRecordBufferSize = 200;
inline constexpr UINTN AssertRecordLineOffset = 20;
inline constexpr UINTN AssertRecordFileNameSizeOffset = 24;
inline constexpr UINTN AssertRecordFileNamePointerOffset = 28;
inline constexpr UINTN AssertRecordHeaderSize = 32;
static_assert(sizeof(EFI_STATUS_CODE_DATA) + sizeof(EFI_DEBUG_ASSERT_DATA) == AssertRecordHeaderSize);
static_assert(AssertRecordLineOffset == sizeof(EFI_STATUS_CODE_DATA));

// Debug message record, as laid out in the sender's buffer: a 4-byte lead
// that is not sent, the error level (EFI_DEBUG_INFO), 96 bytes of packed
// arguments, and the format string with its NUL. The record handed on starts
// at offset 4 and is TotalSize = length of the format + 105 bytes long.
struct EFI_DEBUG_INFO {
  UINT32 ErrorLevel;
};
static_assert(sizeof(EFI_DEBUG_INFO) == 4);

inline constexpr UINTN DebugRecordLeadSize = 4;
inline constexpr UINTN DebugRecordLevelOffset = 4;
inline constexpr UINTN DebugRecordArgumentsOffset = 8;
inline constexpr UINTN DebugRecordArgumentsSize = 96;  // room for 12 UINT64 values
inline constexpr UINTN DebugRecordFormatOffset = 104;
inline constexpr UINTN DebugRecordMaxTotalSize = 208;
inline constexpr UINTN DebugRecordFixedSize = DebugRecordFormatOffset + 1;  // TotalSize less the format length
// TotalSize counts the lead, so the buffer holds the lead and TotalSize bytes
// after it: the size handed on never reaches past the buffer.
inline constexpr UINTN DebugRecordBufferSize = DebugRecordLeadSize + DebugRecordMaxTotalSize;
static_assert(DebugRecordLevelOffset + sizeof(EFI_DEBUG_INFO) == DebugRecordArgumentsOffset);
static_assert(DebugRecordArgumentsOffset + DebugRecordArgumentsSize == DebugRecordFormatOffset);
static_assert(DebugRecordFixedSize == 105);
