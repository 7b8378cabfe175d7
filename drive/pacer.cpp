#include "drive/pacer.h"

#include <algorithm>

#include "drive/stop.h"
#include "drive/wait_hook.h"

namespace drive {
namespace {

class ThreadPacer final : public Pacer {
 public:
  // In slices, so that the thread's wait hook shows the windows' readings meanwhile.
  void sleepFor(std::chrono::microseconds duration) override {
    const Clock::time_point end = Clock::now() + duration;
    while (true) {
      WaitHook::runMeanwhile();
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - Clock::now());
      if (left.count() <= 0 || stopped()) return;
      sleepUnlessStopped(std::min<std::chrono::microseconds>(left, kWaitHookSlice));
    }
  }
  Clock::time_point now() const override { return Clock::now(); }
};

ThreadPacer& threadPacer() {
  static ThreadPacer instance;
  return instance;
}

// Swapped by tests, on the thread that runs the sequences, and by the stop key's watch on
// Windows before any sequence runs.
Pacer* current = nullptr;

}  // namespace

Pacer& pacer() {
  return current ? *current : threadPacer();
}

ScopedPacer::ScopedPacer(Pacer& replacement) : previous_(current) {
  current = &replacement;
}

ScopedPacer::~ScopedPacer() {
  current = previous_;
}

}  // namespace drive
