#pragma once

#include <csignal>

#include <pthread.h>

namespace vornctl {

/// Blocks SIGINT and SIGTERM in the calling thread and in every thread it starts afterwards, so
/// that a verb running until Ctrl+C can take them with sigtimedwait on its own thread. Call it
/// before the bus or the network starts a thread.
inline sigset_t blockStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

}  // namespace vornctl
