#pragma once

#include <chrono>
#include <optional>

/// The feedback poll's verdict on whether a drive answers, judged by when its answers arrived
/// as the receive thread saw them rather than by when the GUI thread woke up to look: on a
/// loaded machine the poll gives up on a read whose answer is already on its way.
namespace panel {

class ReadVerdict {
 public:
  using Clock = std::chrono::steady_clock;

  /// The drive was read within the poll's time-out: whatever was missing is answered.
  void answered();
  /// The poll gave up on a read whose request left at `sent`.
  void missed(Clock::time_point sent);
  /// Looks at the arrival of the drive's last SDO answer (nullopt: none ever): an answer that
  /// came after the missed read's request, within `sdoTimeout` of it, shows the drive there
  /// and takes the misses back. True when the drive counts as silent: two reads in a row
  /// unanswered, or a missed read unanswered for longer than `sdoTimeout`.
  bool silent(std::optional<Clock::time_point> lastArrival, Clock::time_point now,
              Clock::duration sdoTimeout);
  /// Reads unanswered in a row.
  int missesInARow() const { return misses_; }

 private:
  int misses_ = 0;
  std::optional<Clock::time_point> unanswered_;  ///< when the last missed read's request left
};

}  // namespace panel
