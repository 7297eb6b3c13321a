/*
 * Reads a text file of named figures into a map, stopping at the first line it cannot take whole
 * and giving that line's number.
 */
#include "Tools/bench/Budgets.h"

#include <fstream>
#include <sstream>

#include "Support/Text.h"

namespace figures {

support::Expected<std::map<std::string, uint64_t>> ReadBudgets(const std::string &path) {
  std::map<std::string, uint64_t> budgets;
  std::ifstream in(path);
  if (!in) return support::Fail(path + ": cannot be read");
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name;
    uint64_t value = 0;
    std::string rest;
    // A bad number, a third word or a repeated name is refused: for "size 12kb" value takes 12 and
    // rest "kb".
    if (!(fields >> name >> value) || (fields >> rest) || !budgets.emplace(name, value).second) {
      return support::Fail(path + ":" + std::to_string(number) + ": not a \"name value\" line of its own: " +
                           support::Quote(line));
    }
  }
  return budgets;
}

}  // namespace figures
