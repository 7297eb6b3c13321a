#include "Emulator/TranslatorGuard.h"

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>

#include "Emulator/LegacyPrefixes.h"

namespace emu::guard {
namespace {

thread_local sigjmp_buf *activeRun = nullptr;  // the run whose abort comes back to it
thread_local unsigned hooksRunning = 0;
struct sigaction previousAction;

// abort() raises SIGABRT at its own thread (tgkill): SI_TKILL from this
// process. A SIGABRT sent from outside (kill, SI_USER) is never Unicorn's,
// even when it arrives while Unicorn runs.
bool RaisedHere(const siginfo_t *info) { return info != nullptr && info->si_code == SI_TKILL && info->si_pid == ::getpid(); }

void OnAbort(int signal, siginfo_t *info, void *context) {
  if (activeRun != nullptr && hooksRunning == 0 && RaisedHere(info)) siglongjmp(*activeRun, 1);
  // Not Unicorn's: what was there before handles it. SIGABRT stays blocked
  // until this returns, so a signal raised again is delivered then.
  if ((previousAction.sa_flags & SA_SIGINFO) != 0 && previousAction.sa_sigaction != nullptr) {
    previousAction.sa_sigaction(signal, info, context);
  } else if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN) {
    previousAction.sa_handler(signal);
  } else {
    sigaction(SIGABRT, &previousAction, nullptr);
    raise(SIGABRT);
  }
}

void Install() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = OnAbort;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGABRT, &action, &previousAction);
  });
}

}  // namespace

std::optional<uc_err> EmuStart(uc_engine *uc, uint64_t begin, uint64_t until) {
  Install();
  sigjmp_buf *const outer = activeRun;
  sigjmp_buf run;
  // No signal mask is saved: that costs a system call on every run, and the
  // abort path unblocks SIGABRT itself.
  if (sigsetjmp(run, 0) != 0) {
    activeRun = outer;
    hooksRunning = 0;
    sigset_t abort;
    sigemptyset(&abort);
    sigaddset(&abort, SIGABRT);
    pthread_sigmask(SIG_UNBLOCK, &abort, nullptr);  // the handler never returned
    return std::nullopt;
  }
  activeRun = &run;
  const uc_err error = uc_emu_start(uc, begin, until, 0, 0);
  activeRun = outer;
  return error;
}

InHook::InHook() { ++hooksRunning; }
InHook::~InHook() { --hooksRunning; }

std::optional<uint32_t> UntranslatableInstruction(std::span<const uint32_t> starts, std::span<const uint8_t> code) {
  if (starts.empty()) return std::nullopt;
  const uint32_t first = starts.front();
  for (const uint32_t start : starts) {
    const size_t at = PastLegacyPrefixes(code, start - first);
    if (at + 1 >= code.size() || code[at] != 0xFF) continue;
    const uint8_t modrm = code[at + 1];
    const unsigned operation = (modrm >> 3) & 7;
    if ((modrm & 0xC0) == 0xC0 && (operation == 3 || operation == 5)) return start;
  }
  return std::nullopt;
}

}  // namespace emu::guard
