#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "panel/stop_burst.h"

/// One press of the stop key, one stop: the press watch's thread and the toolkit's key-down may
/// both report the same press, and the first to do so sends. Without the toolkit.
namespace panel {

class StopPresses {
 public:
  /// `lagMs`: how much later than the key-down's own time the watch may date the same press.
  explicit StopPresses(std::uint32_t lagMs = 0) : lagMs_(lagMs) {}

  void setLag(std::uint32_t lagMs) { lagMs_.store(lagMs); }

  /// True for the first of the watch and the key-down to report a press at `time` (the window
  /// system's clock, ms); false for the other one's report of the same press. Any thread.
  bool take(std::uint32_t time, bool fromWatch);

  /// The time of the press of the last stop; none since forget().
  std::optional<std::uint32_t> lastServed() const;

  /// Counts a press that the watch saw.
  void seen() { count_.fetch_add(1, std::memory_order_acq_rel); }
  std::uint64_t seenCount() const { return count_.load(std::memory_order_acquire); }

  /// Back to no press served, for tests.
  void forget();

  /// A burst that a thread other than the GUI thread sent, until the GUI thread shows it.
  void handOver(StopBurstResults results);
  std::optional<StopBurstResults> takeHandedOver();

  /// The window system's clock counts milliseconds in 32 bits and wraps after 49 days.
  static bool earlier(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::int32_t>(a - b) < 0;
  }

 private:
  bool samePress(std::uint32_t keyDown, std::uint32_t watched) const;

  std::atomic<std::uint32_t> lagMs_;
  std::atomic<std::uint64_t> count_{0};
  mutable std::mutex mutex_;  ///< guards the fields below
  std::optional<std::uint32_t> served_;
  std::optional<StopBurstResults> handedOver_;
};

}  // namespace panel
