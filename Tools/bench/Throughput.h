// Default boots per second, as a figure that holds from one run to the next
// on a given machine: the boots run on one core, in rounds, each timed by
// the CPU time it took (so that time the core spends on other work is not
// counted), and the figure is the median round. Host instructions per boot, counted by Valgrind's
// callgrind in a second run of this very tool, do not depend on the machine's
// load at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Emulator/EmulatedEngine.h"
#include "Support/Expected.h"

namespace figures {

// The default boot loop the rate times and the count counts; the symbol
// callgrind is told to count in. Fails (with the boot's fault) when a boot
// does not return.
extern "C" [[gnu::noinline]] bool PeisimBenchBootLoop(emu::EmulatedEngine &engine, unsigned long boots,
                                                    std::string &fault);

struct Rate {
  unsigned long boots;
  unsigned rounds;
  int cpu;              // the core the rounds ran on; -1 when the process could not be pinned
  double median;        // boots per second of CPU time, of the median round
  double slowest, fastest;
};

// Pins the process to the core it is running on, then times boots default
// boots in rounds (as many as fit, up to Rounds, each of at least one boot).
inline constexpr unsigned Rounds = 10;
support::Expected<Rate> TimeBoots(emu::EmulatedEngine &engine, unsigned long boots);

// Boots the counting run makes, after the warm-up that translates the code.
inline constexpr unsigned long CountedBoots = 1000;

// Runs this executable again under callgrind (`valgrind` on PATH) to count
// the host instructions of CountedBoots default boots of image; their mean
// per boot. Empty, with why in `why`, when valgrind is missing or the run
// fails; the run is killed after a minute.
std::optional<uint64_t> CountHostInstructions(const std::string &image, std::string &why);

// The counting run's side: boots image CountedBoots times inside
// PeisimBenchBootLoop after a warm-up. Returns the exit status.
int RunCountedBoots(const std::string &image);

// The option that makes the tool the counting run.
inline constexpr const char *CountedBootsOption = "--counted-boots";

}  // namespace figures
