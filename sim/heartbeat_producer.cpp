/*
 * Tracks when one drive's heartbeats fall due.
 */
#include "sim/heartbeat_producer.h"

namespace sim {

void HeartbeatProducer::restart(SimDuration now, std::chrono::milliseconds period) {
  period_ = period;
  if (period_ > std::chrono::milliseconds::zero())
    next_ = now + period_;
  else
    next_.reset();
}

void HeartbeatProducer::setPeriod(SimDuration now, std::chrono::milliseconds period) {
  if (period != period_) restart(now, period);
}

void HeartbeatProducer::stop() {
  period_ = std::chrono::milliseconds::zero();
  next_.reset();
}

int HeartbeatProducer::takeDue(SimDuration now) {
  if (!next_ || now < *next_) return 0;
  // Period 100 ms, next 1000 ms, now 1250 ms: 2 + 1 = 3 beats are due, and next moves to 1300 ms.
  const auto due = static_cast<int>((now - *next_) / period_) + 1;
  *next_ += period_ * due;
  return due;
}

}  // namespace sim
