#pragma once

#include <chrono>

namespace drive {

/// Where the command sequences sleep and read the time, so tests can count polls and strike the
/// wait bounds without sleeping.
class Pacer {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~Pacer() = default;
  virtual void sleepFor(std::chrono::microseconds duration) = 0;
  virtual Clock::time_point now() const = 0;
};

/// The process's pacer: real sleeps on the calling thread, cut short by a stop inside a StopScope
/// (drive/stop.h), unless a test has installed another.
Pacer& pacer();

/// Installs a pacer for its lifetime (tests, the stop key's watch on Windows); the previous one
/// comes back on destruction.
class ScopedPacer {
 public:
  explicit ScopedPacer(Pacer& replacement);
  ~ScopedPacer();
  ScopedPacer(const ScopedPacer&) = delete;
  ScopedPacer& operator=(const ScopedPacer&) = delete;

 private:
  Pacer* previous_;
};

}  // namespace drive
