#pragma once

#include <chrono>
#include <optional>

#include "sim/clock.h"

namespace sim {

/// When a drive's heartbeats fall due: one every producer time, counted from the boot-up or from
/// the moment the time was changed, on the drive's clock.
class HeartbeatProducer {
 public:
  /// Counts afresh from `now` (a boot-up); a period of 0 sends none.
  void restart(SimDuration now, std::chrono::milliseconds period);
  /// A new producer time counts from `now`; the same time keeps the beat it has.
  void setPeriod(SimDuration now, std::chrono::milliseconds period);
  void stop();
  /// How many heartbeats fell due up to `now` (one for each period that passed); they count as
  /// sent.
  int takeDue(SimDuration now);
  /// When the next one falls due; nullopt while none are sent.
  std::optional<SimDuration> next() const { return next_; }

 private:
  std::chrono::milliseconds period_{0};
  std::optional<SimDuration> next_;
};

}  // namespace sim
