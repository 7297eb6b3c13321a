// What the shipped image must be: a PE32 for i386 that exports every routine
// of sim::RoutineTable, its entry point being the entry-point row's, with
// base relocations, no imports, no writable section, every section at a file
// offset equal to its RVA (it runs in place from flash), and within its budget.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "PeImage/PeImage.h"

namespace imagecheck {

// One line for each rule the image breaks; empty when it keeps them all.
std::vector<std::string> BrokenRules(const pe::Image &image, size_t budgetBytes);

}  // namespace imagecheck
