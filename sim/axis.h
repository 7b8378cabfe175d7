#pragma once

#include <cstdint>
#include <optional>

#include "sim/clock.h"

namespace sim {

/// The motor shaft of a simulated drive: its position in counts as a function of time, for
/// profile moves (one running, one buffered) and homing. Every operation first brings the axis
/// up to `now`; times must not go backwards. Not thread-safe: the drive's lock guards it.
class Axis {
 public:
  explicit Axis(std::int64_t position = 0) : position_(position), demand_(position) {}

  std::int64_t position(SimDuration now);
  /// The target of the last set-point taken (the position while none was taken).
  std::int64_t demand() const { return demand_; }
  bool moving(SimDuration now);
  bool homingRunning(SimDuration now);
  bool homingAttained(SimDuration now);

  /// A new set-point at `velocity` counts per second. With `immediate` it replaces a move under
  /// way; otherwise it runs once that move has arrived.
  void newSetPoint(SimDuration now, std::int64_t target, std::uint32_t velocity, bool immediate);
  /// Stops where the shaft is now, dropping moves and an unfinished homing.
  void stop(SimDuration now);
  /// Brakes a move under way at `deceleration` counts/s² (the time it takes at half the speed,
  /// so it ends where and when a linear ramp would) and then holds; drops what was buffered.
  void quickStop(SimDuration now, double deceleration);
  void moveTo(SimDuration now, std::int64_t position);
  /// Homing takes `duration`; then the position is 0.
  void startHoming(SimDuration now, SimDuration duration);

 private:
  struct Move {
    std::int64_t from;
    std::int64_t to;
    SimDuration start;
    std::uint32_t velocity;
  };
  struct Buffered {
    std::int64_t to;
    std::uint32_t velocity;
  };

  void settle(SimDuration now);
  std::int64_t positionAt(const Move& move, SimDuration now) const;
  static std::optional<SimDuration> arrival(const Move& move);

  std::int64_t position_;  ///< while no move runs
  std::int64_t demand_;
  std::optional<Move> move_;
  std::optional<Buffered> buffered_;
  std::optional<SimDuration> homingDone_;
  bool homingAttained_ = false;
};

}  // namespace sim
