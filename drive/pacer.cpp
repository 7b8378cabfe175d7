#include "drive/pacer.h"

#include "drive/stop.h"

namespace drive {
namespace {

class ThreadPacer final : public Pacer {
 public:
  void sleepFor(std::chrono::microseconds duration) override { sleepUnlessStopped(duration); }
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
