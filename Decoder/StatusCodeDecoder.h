// Renders status codes as a status-code listener later in boot would: the
// module's assertion and debug-message records as text, any other code as
// its numbers and data in hex. It works from the record bytes alone, so it
// serves captures as well as live runs.
#pragma once

#include <string>

#include "Decoder/Capture.h"
#include "Decoder/EfiStatus.h"
#include "Decoder/Guid.h"
#include "Decoder/StatusCode.h"
#include "Support/GuestMemory.h"

namespace decoder {

// One line of text for the code (a debug message keeps its own newlines).
// memory is guest memory as it was when the code was reported, for the
// strings, GUIDs and times that debug messages point at; nullptr for a
// capture, where such pointers are shown as marked addresses. Never reads
// past the data, and never fails: faults in the record are marked in the text.
std::string Decode(const StatusCode &code, const support::GuestMemory *memory);

}  // namespace decoder
