// One status code as ReportStatusCode received it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Decoder/Guid.h"

namespace decoder {

struct StatusCode {
  uint32_t type = 0, value = 0, instance = 0;
  std::optional<Guid> callerId;
  // The data as passed to ReportStatusCode: the 20-byte EFI_STATUS_CODE_DATA
  // header and the extended data after it; empty when the code had no data.
  std::vector<uint8_t> data;
};

}  // namespace decoder
