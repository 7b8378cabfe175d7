/*
 * Computes the shaft position lazily from the current move instead of stepping it. Each public
 * call first runs settle(), which completes a due homing and then every move that has arrived,
 * starting the buffered one at the exact arrival time. arrival() and positionAt() give the end
 * time and the whole-count position of a constant-velocity move. stop, quickStop, moveTo and
 * startHoming rewrite the move state from where settle leaves it.
 */
#include "sim/axis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace sim {

namespace {
constexpr double kNanosPerSecond = 1e9;
}

std::optional<SimDuration> Axis::arrival(const Move& move) {
  if (move.from == move.to) return move.start;
  if (move.velocity == 0) return std::nullopt;
  const double distance = std::abs(static_cast<double>(move.to - move.from));
  // Rounded up so that arrival never comes before the position reaches the target: 1000 counts at
  // 3000 counts/s arrive after 333,333,334 ns.
  const double nanos = std::ceil(distance * kNanosPerSecond / move.velocity);
  // A slow move over billions of counts would arrive beyond the clock's range: never.
  if (nanos >= static_cast<double>(SimDuration::max().count() - move.start.count()))
    return std::nullopt;
  return move.start + SimDuration(static_cast<SimDuration::rep>(nanos));
}

std::int64_t Axis::positionAt(const Move& move, SimDuration now) const {
  if (now <= move.start) return move.from;
  const double distance = std::abs(static_cast<double>(move.to - move.from));
  // Rounded down so that the shaft is not shown past a point before time reaches it: 1000 counts/s
  // for 2.5 ms gives 2 counts.
  const double travelled =
      std::floor(static_cast<double>(move.velocity) *
                 static_cast<double>((now - move.start).count()) / kNanosPerSecond);
  if (travelled >= distance) return move.to;
  const auto step = static_cast<std::int64_t>(travelled);
  return move.to > move.from ? move.from + step : move.from - step;
}

void Axis::settle(SimDuration now) {
  // A finished homing zeroes position and demand and drops any move.
  if (homingDone_ && now >= *homingDone_) {
    homingDone_.reset();
    homingAttained_ = true;
    position_ = 0;
    demand_ = 0;
    move_.reset();
    buffered_.reset();
  }
  // Loops because a buffered move may itself have arrived by now. It chains from *arrived rather
  // than now, so the later move keeps its true timing.
  while (move_) {
    const auto arrived = arrival(*move_);
    // With no arrival, as at velocity 0, the move stays under way for good.
    if (!arrived || *arrived > now) return;
    position_ = move_->to;
    move_.reset();
    if (buffered_) {
      move_ = Move{position_, buffered_->to, *arrived, buffered_->velocity};
      buffered_.reset();
    }
  }
}

std::int64_t Axis::position(SimDuration now) {
  settle(now);
  return move_ ? positionAt(*move_, now) : position_;
}

bool Axis::moving(SimDuration now) {
  settle(now);
  return move_.has_value() || homingDone_.has_value();
}

bool Axis::homingRunning(SimDuration now) {
  settle(now);
  return homingDone_.has_value();
}

bool Axis::homingAttained(SimDuration now) {
  settle(now);
  return homingAttained_;
}

void Axis::newSetPoint(SimDuration now, std::int64_t target, std::uint32_t velocity,
                       bool immediate) {
  settle(now);
  demand_ = target;
  // Only one set-point is buffered; a newer one replaces it.
  if (move_ && !immediate) {
    buffered_ = Buffered{target, velocity};
    return;
  }
  const std::int64_t from = move_ ? positionAt(*move_, now) : position_;
  buffered_.reset();
  move_ = Move{from, target, now, velocity};
  settle(now);  // a move to where the shaft already is has arrived
}

void Axis::stop(SimDuration now) {
  const std::int64_t here = position(now);
  move_.reset();
  buffered_.reset();
  homingDone_.reset();
  position_ = here;
  demand_ = here;
}

void Axis::quickStop(SimDuration now, double deceleration) {
  settle(now);
  // Without a move, or with a deceleration that is zero, negative or NaN, it is a plain stop.
  if (!move_ || !(deceleration > 0)) {
    stop(now);
    return;
  }
  const std::int64_t here = positionAt(*move_, now);
  const double velocity = move_->velocity;
  // Braking distance v²/(2a): 10000 counts/s at 50000 counts/s² gives 1000 counts, run at half
  // speed in 0.2 s, as a linear ramp would take. It is capped at the distance left to the target.
  const auto braking = static_cast<std::int64_t>(velocity * velocity / (2 * deceleration));
  const std::int64_t run = std::min(braking, std::abs(move_->to - here));
  const std::int64_t to = move_->to > here ? here + run : here - run;
  buffered_.reset();
  homingDone_.reset();
  // At least 1 count/s, so the brake run always arrives.
  move_ = Move{here, to, now, std::max<std::uint32_t>(1, move_->velocity / 2)};
  demand_ = to;
  settle(now);
}

void Axis::moveTo(SimDuration now, std::int64_t position) {
  stop(now);
  position_ = position;
  demand_ = position;
}

void Axis::startHoming(SimDuration now, SimDuration duration) {
  stop(now);
  homingAttained_ = false;
  // With a zero duration, the settle below completes homing at once.
  homingDone_ = now + duration;
  settle(now);
}

}  // namespace sim
