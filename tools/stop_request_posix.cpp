// POSIX: the signals are blocked in every thread and taken synchronously by the waiting one.
#include <pthread.h>
#include <signal.h>

#include <cerrno>

#include "stop_request.h"

namespace vornctl {

struct StopRequest::Impl {
  sigset_t signals{};
  sigset_t previous{};
};

StopRequest::StopRequest() : impl_(std::make_unique<Impl>()) {
  // Threads started later inherit the mask, so only waitFor() sees the signals.
  sigemptyset(&impl_->signals);
  sigaddset(&impl_->signals, SIGINT);
  sigaddset(&impl_->signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &impl_->signals, &impl_->previous);
}

StopRequest::~StopRequest() {
  pthread_sigmask(SIG_SETMASK, &impl_->previous, nullptr);
}

bool StopRequest::waitFor(std::chrono::milliseconds bound) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bound);
  const timespec period{static_cast<time_t>(seconds.count()),
                        static_cast<long>((bound - seconds).count() * 1'000'000)};
  return sigtimedwait(&impl_->signals, nullptr, &period) >= 0;
}

}  // namespace vornctl
