// A COFF object for IA-32 that holds one section of data and nothing else:
// how the build hands lld-link a section it computed itself.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace debugfile {

// The section is readable, discardable initialised data with byte
// alignment, as debug sections are; name may be longer than 8 characters
// (it then goes to the string table).
std::vector<uint8_t> CoffObject(const std::string &sectionName, std::span<const uint8_t> contents);

}  // namespace debugfile
