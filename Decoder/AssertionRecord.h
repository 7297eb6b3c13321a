// The assertion record: an unrecovered error code whose extended data
// (EFI_STATUS_CODE_SPECIFIC_DATA_GUID) carries the line, the file name and
// the text of the failed expression.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace decoder {

// Extended-data layout of the record. The 20 bytes in front of the line and
// the FileNameSize and FileName fields are not written by the sender, so the
// name is found by its NUL alone.
inline constexpr size_t AssertLineOffset = 20;      // UINT32 LineNumber
inline constexpr size_t AssertFileNameOffset = 32;  // ASCII, NUL-terminated, then the expression

// EFI_ERROR_CODE | EFI_ERROR_UNRECOVERED.
inline constexpr uint32_t AssertCodeType = 0x90000002;

// True for an unrecovered error code of the software class whose operation
// is EFI_SW_EC_ILLEGAL_SOFTWARE_STATE, whatever the subclass that sent it.
bool IsAssertionCode(uint32_t type, uint32_t value);

// "ASSERT <file>(<line>): <expression>". A field cut short by the end of the
// record is rendered as far as it goes and marked "<truncated>".
std::string RenderAssertion(std::span<const uint8_t> extended);

}  // namespace decoder
