/*
 * SteadyClock counts from its construction. ManualClock adds to an atomic count and then calls
 * every observer under the observers' mutex; because removeObserver takes the same mutex, it waits
 * for a running call.
 */
#include "sim/clock.h"

namespace sim {

SteadyClock::SteadyClock() : start_(std::chrono::steady_clock::now()) {}

SimDuration SteadyClock::now() const {
  return std::chrono::duration_cast<SimDuration>(std::chrono::steady_clock::now() - start_);
}

void ManualClock::advance(SimDuration by) {
  // Time moves before the observers run, so they see the new time.
  now_.fetch_add(by.count());
  const std::lock_guard lock(observersMutex_);
  for (const auto& [id, observer] : observers_) observer();
}

Clock::ObserverId ManualClock::addObserver(std::function<void()> observer) {
  const std::lock_guard lock(observersMutex_);
  const ObserverId id = nextObserver_++;
  observers_.emplace(id, std::move(observer));
  return id;
}

void ManualClock::removeObserver(ObserverId id) {
  const std::lock_guard lock(observersMutex_);
  observers_.erase(id);
}

}  // namespace sim
