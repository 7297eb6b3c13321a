// One status code as ReportStatusCode received it: what the Foundation model
// logs, what a capture carries and what the decoder renders.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Support/Guid.h"

namespace support {

// EFI_STATUS_CODE_DATA, in front of the extended data: UINT16 HeaderSize,
// UINT16 Size, EFI_GUID Type.
inline constexpr uint32_t StatusCodeDataHeaderSize = 20;

struct StatusCodeRecord {
  uint32_t type = 0;
  uint32_t value = 0;
  uint32_t instance = 0;
  std::optional<Guid> callerId;
  // The EFI_STATUS_CODE_DATA header and the extended data, as at the call;
  // empty when the code had no data.
  std::vector<uint8_t> data;
  bool unreadable = false;  // the caller id or the data named could not be read
};

}  // namespace support
