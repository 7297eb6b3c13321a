// UTF-16 text from the guest, rendered as UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace decoder {

// Surrogate pairs are joined; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::span<const uint16_t> units);

// Characters (code points) in UTF-8 text, for field widths: every byte that
// does not continue a multi-byte character counts one.
size_t Utf8Length(std::string_view text);

}  // namespace decoder
