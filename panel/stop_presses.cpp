#include "panel/stop_presses.h"

#include <utility>

namespace panel {

// The watch dates a press up to its lag away from the key-down's own time (a hook's clock and a
// message's may differ by a tick either way).
bool StopPresses::samePress(std::uint32_t keyDown, std::uint32_t watched) const {
  const auto apart = static_cast<std::int32_t>(watched - keyDown);
  return static_cast<std::uint32_t>(apart < 0 ? -static_cast<std::int64_t>(apart) : apart) <=
         lagMs_.load();
}

bool StopPresses::take(std::uint32_t time, bool fromWatch) {
  const std::scoped_lock lock(mutex_);
  if (served_) {
    const bool same = fromWatch ? samePress(*served_, time) : samePress(time, *served_);
    if (same || time == *served_) return false;
  }
  served_ = time;
  return true;
}

std::optional<std::uint32_t> StopPresses::lastServed() const {
  const std::scoped_lock lock(mutex_);
  return served_;
}

void StopPresses::forget() {
  const std::scoped_lock lock(mutex_);
  served_.reset();
}

void StopPresses::handOver(StopBurstResults results) {
  const std::scoped_lock lock(mutex_);
  handedOver_ = std::move(results);
}

std::optional<StopBurstResults> StopPresses::takeHandedOver() {
  const std::scoped_lock lock(mutex_);
  return std::exchange(handedOver_, std::nullopt);
}

}  // namespace panel
