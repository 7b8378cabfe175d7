#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace sim {

/// Time on a simulated drive's own time line, counted from the clock's start.
using SimDuration = std::chrono::nanoseconds;

/// The time source of simulated drives. A drive's motion, set-point acknowledge, homing and
/// delayed answers are functions of this clock, evaluated whenever a request arrives; nothing
/// steps the drives in the background.
class Clock {
 public:
  virtual ~Clock() = default;

  virtual SimDuration now() const = 0;

  /// True when time passes by itself (real time), so that waiting in real time for a deadline of
  /// this clock works. False for a clock that only moves when told to.
  virtual bool runsByItself() const = 0;

  /// Observers run after each jump of a clock that does not run by itself, on the thread that
  /// moved it. They must not move the clock. removeObserver() waits for a running call to end.
  using ObserverId = std::uint64_t;
  virtual ObserverId addObserver(std::function<void()> observer) = 0;
  virtual void removeObserver(ObserverId id) = 0;
};

/// Real time (std::chrono::steady_clock), for the demo and for `vornctl simulate`.
class SteadyClock final : public Clock {
 public:
  SteadyClock();
  SimDuration now() const override;
  bool runsByItself() const override { return true; }
  ObserverId addObserver(std::function<void()>) override { return 0; }
  void removeObserver(ObserverId) override {}

 private:
  std::chrono::steady_clock::time_point start_;
};

/// A clock that a test moves by hand, e.g. from the fake sleeper it injects into the code under
/// test, so that "bit 12 clears 30 ms after bit 4 falls" is tested without sleeping. Thread-safe.
class ManualClock final : public Clock {
 public:
  SimDuration now() const override { return SimDuration(now_.load()); }
  bool runsByItself() const override { return false; }

  /// Moves time forward and then runs the observers (which release answers that fall due).
  void advance(SimDuration by);

  ObserverId addObserver(std::function<void()> observer) override;
  void removeObserver(ObserverId id) override;

 private:
  std::atomic<SimDuration::rep> now_{0};
  std::mutex observersMutex_;  ///< held while observers run
  std::map<ObserverId, std::function<void()>> observers_;
  ObserverId nextObserver_ = 1;
};

}  // namespace sim
