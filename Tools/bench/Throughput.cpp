/*
 * Measures the cost of a default boot in two ways: boots per second of CPU time in this process,
 * and host instructions counted by callgrind in a second run of the same executable. Both go
 * through PeisimBenchBootLoop, so they measure the same work. The counting parent finds valgrind,
 * spawns it with the option that sends the child's main into RunCountedBoots, waits, and divides
 * the total read from a temporary file by CountedBoots. The child reports back through its exit
 * status and that file.
 */
#include "Tools/bench/Throughput.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "PeImage/PeImage.h"
#include "SimPlatform/Boot.h"

extern char **environ;

namespace figures {

// C linkage keeps the symbol name plain, so that callgrind's --toggle-collect matches it and
// counts what runs inside this function. fault is written only on failure.
extern "C" bool PeisimBenchBootLoop(emu::EmulatedEngine &engine, unsigned long boots, std::string &fault) {
  const sim::BootOptions options{};
  for (unsigned long boot = 0; boot < boots; ++boot) {
    if (!sim::Boot(engine, options) || engine.LastFault()) {
      const auto last = engine.LastFault();
      fault = "boot " + std::to_string(boot) + " faulted: " + (last ? last->Describe() : "no status");
      return false;
    }
  }
  return true;
}

namespace {

// Pins the process to the core it runs on now; that core, or -1.
int PinToThisCore() {
  const int cpu = sched_getcpu();
  if (cpu < 0) return -1;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  // Pid 0 is the caller. A refusal gives -1, and TimeBoots goes on unpinned with that as the
  // rate's cpu.
  return sched_setaffinity(0, sizeof set, &set) == 0 ? cpu : -1;
}

// The CPU time this thread has used: unlike the wall clock, it does not run
// on while other work on the machine holds the core.
double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

std::string FindOnPath(const std::string &name) {
  const char *path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    // An empty entry stands for the current directory: "/a::/b" tries /a, then ., then /b.
    const std::string directory(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    const std::string candidate = (directory.empty() ? "." : directory) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// The "totals:" (or "summary:") line of a callgrind output file.
std::optional<uint64_t> CallgrindTotal(const std::string &file) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    for (const char *key : {"totals: ", "summary: "}) {
      if (line.rfind(key, 0) == 0) return std::strtoull(line.c_str() + std::char_traits<char>::length(key), nullptr, 10);
    }
  }
  return std::nullopt;
}

// Waits for child for at most limit; kills it after that. Its exit status,
// or empty when it did not exit by itself.
std::optional<int> WaitFor(pid_t child, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    // WNOHANG returns 0 while the child runs, which lets the loop look at the deadline about every
    // 20 ms.
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
    if (done < 0) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(child, SIGKILL);
      // The killed child still has to be reaped, or it would stay a zombie.
      waitpid(child, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

support::Expected<Rate> TimeBoots(emu::EmulatedEngine &engine, unsigned long boots) {
  // No more rounds than boots, so that each round has at least one; boots must not be 0, as the
  // median needs a rate.
  Rate rate{boots, unsigned(std::min<unsigned long>(Rounds, boots)), PinToThisCore(), 0, 0, 0};
  std::vector<double> rates;
  // With 10 rounds, 25 boots make nine rounds of 2 and a last one of 7.
  for (unsigned round = 0; round < rate.rounds; ++round) {
    // The last round takes what the division leaves.
    const unsigned long count = boots / rate.rounds + (round + 1 == rate.rounds ? boots % rate.rounds : 0);
    std::string fault;
    const double start = ThreadCpuSeconds();
    if (!PeisimBenchBootLoop(engine, count, fault)) return support::Fail(fault);
    // The floor of a nanosecond keeps a round too short for the clock from dividing by zero.
    rates.push_back(double(count) / std::max(ThreadCpuSeconds() - start, 1e-9));
  }
  std::sort(rates.begin(), rates.end());
  const size_t middle = rates.size() / 2;
  // An even count has no middle element: of 10 sorted rates, those at indexes 4 and 5 are
  // averaged.
  rate.median = rates.size() % 2 != 0 ? rates[middle] : (rates[middle - 1] + rates[middle]) / 2;
  rate.slowest = rates.front();
  rate.fastest = rates.back();
  return rate;
}

std::optional<uint64_t> CountHostInstructions(const std::string &image, std::string &why) {
  const std::string valgrind = FindOnPath("valgrind");
  if (valgrind.empty()) {
    why = "valgrind not found on PATH";
    return std::nullopt;
  }
  std::error_code error;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
  std::string output = (std::filesystem::temp_directory_path(error) / "peisim-bench-callgrind.XXXXXX").string();
  // mkstemp replaces the X's in output itself, so the name is final from here on; callgrind gets
  // the name, not the descriptor.
  const int descriptor = mkstemp(output.data());
  if (error || descriptor < 0) {
    why = "no temporary file for callgrind's counts";
    return std::nullopt;
  }
  close(descriptor);

  const std::string outFile = "--callgrind-out-file=" + output;
  std::vector<std::string> words{valgrind,
                                 "--tool=callgrind",
                                 "-q",
                                 outFile,
                                 "--toggle-collect=PeisimBenchBootLoop",
                                 "--smc-check=all-non-file",  // Unicorn writes the code it runs
                                 self,
                                 CountedBootsOption,
                                 image};
  std::vector<char *> argv;
  // argv points into the strings of words, which must not change or go away before the spawn.
  for (std::string &word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Output of valgrind and the child would otherwise mix with the figures this tool prints.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, valgrind.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  std::optional<int> status;
  if (spawned == 0) status = WaitFor(child, std::chrono::seconds(60));
  // An empty status compares unequal to 0, so the total is read only after exit status 0, and
  // before the file is removed.
  const std::optional<uint64_t> total = status == 0 ? CallgrindTotal(output) : std::nullopt;
  std::filesystem::remove(output, error);
  if (!total) {
    // Tested in this order, *status is read only once it is known to hold a value.
    why = spawned != 0    ? "valgrind could not be started"
          : !status       ? "the counting run did not finish within a minute"
          : *status != 0 ? "the counting run failed (exit status " + std::to_string(*status) + ")"
                          : "callgrind wrote no total";
    return std::nullopt;
  }
  return *total / CountedBoots;
}

int RunCountedBoots(const std::string &image) {
  auto loaded = pe::Load(image);
  if (!loaded) return 1;
  auto engine = emu::EmulatedEngine::Create(*loaded);
  if (!engine) return 1;
  // Translated before the count, as in the timed rounds (which follow the
  // figures' runs); outside the loop callgrind counts in.
  for (int boot = 0; boot < 10; ++boot) {
    if (!sim::Boot(**engine, sim::BootOptions{}) || (*engine)->LastFault()) return 1;
  }
  std::string fault;
  return PeisimBenchBootLoop(**engine, CountedBoots, fault) ? 0 : 1;
}

}  // namespace figures
