/*
 * Joins a step's name and Unicorn's error text into one line.
 */
#include "Emulator/Unicorn.h"

namespace emu {

std::string UnicornText(std::string_view what, uc_err error) {
  return std::string(what) + ": " + uc_strerror(error);
}

}  // namespace emu
