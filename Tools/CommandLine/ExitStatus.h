// The exit contract every tool keeps, for the code that decides a status
// without the command line's parser.
#pragma once

namespace cli {

// 0: done, nothing wrong. 1: what the tool examines is at fault (the guest
// faulted, the image breaks a rule, a check of a listing failed). 2: bad
// input, or a run that cannot start.
inline constexpr int ExitOk = 0;
inline constexpr int ExitFinding = 1;
inline constexpr int ExitBadInput = 2;

}  // namespace cli
