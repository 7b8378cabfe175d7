// POSIX: the signals are blocked in every thread and taken synchronously by the waiting one.
#include "tools/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace vornctl {
namespace {

sigset_t stopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

}  // namespace

void blockStopSignals() {
  const sigset_t signals = stopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

bool waitForStop(std::chrono::milliseconds bound) {
  const sigset_t signals = stopSignals();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bound);
  const timespec period{static_cast<time_t>(seconds.count()),
                        static_cast<long>((bound - seconds).count() * 1'000'000)};
  return sigtimedwait(&signals, nullptr, &period) >= 0;
}

bool stdoutIsTerminal() {
  return ::isatty(STDOUT_FILENO) != 0;
}

}  // namespace vornctl
