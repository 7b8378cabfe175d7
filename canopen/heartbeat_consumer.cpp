/*
 * Turns received heartbeat and boot-up frames into per-node counts on the receive thread, and
 * turns those counts into dated beats, a learnt period and a single loss report on the GUI thread.
 * HeartbeatCounts::count is fed every frame; each HeartbeatConsumer reads a node's two counts
 * through look() at every poll and keeps up to kSamples dated samples for period().
 */
#include "canopen/heartbeat_consumer.h"

#include "canopen/emcy.h"
#include "canopen/nmt.h"
#include "dictionary/cia301.h"

namespace canopen {

namespace {

bool fromNode(int node) {
  return node >= dictionary::cia301::kMinNodeId && node <= dictionary::cia301::kMaxNodeId;
}

}  // namespace

void HeartbeatCounts::count(const can::CanFrame& frame) {
  // The node is the offset from kHeartbeatBase, e.g. COB-ID 0x705 gives node 5; error frames,
  // empty frames and IDs outside 1 to 127 are not counted.
  const int node = frame.id - kHeartbeatBase;
  if (frame.error || frame.length < 1 || !fromNode(node)) return;
  if (bootUpFrom(frame))
    bootUps_[node].fetch_add(1, std::memory_order_relaxed);
  else
    heartbeats_[node].fetch_add(1, std::memory_order_relaxed);
}

std::uint32_t HeartbeatCounts::heartbeats(int node) const {
  return fromNode(node) ? heartbeats_[node].load(std::memory_order_relaxed) : 0;
}

std::uint32_t HeartbeatCounts::bootUps(int node) const {
  return fromNode(node) ? bootUps_[node].load(std::memory_order_relaxed) : 0;
}

HeartbeatConsumer::Seen HeartbeatConsumer::look(std::uint32_t heartbeats, std::uint32_t bootUps,
                                                Clock::time_point now) {
  if (!started_) {
    // Beats counted before the first look have no date.
    started_ = true;
    heartbeats_ = heartbeats;
    bootUps_ = bootUps;
    lastSeen_ = now;
    return Seen::Nothing;
  }
  // A boot-up drops the samples, so the period is learnt again from the beats that follow it.
  if (bootUps != bootUps_) {
    bootUps_ = bootUps;
    samples_.clear();
  }
  if (heartbeats != heartbeats_) {
    heartbeats_ = heartbeats;
    // After a loss the old samples would span the silence and stretch the period, so learning
    // restarts from this beat.
    if (lost_) samples_.clear();
    lost_ = false;
    lastSeen_ = now;
    samples_.push_back({heartbeats, now});
    if (samples_.size() > kSamples) samples_.erase(samples_.begin());
    return Seen::Beat;
  }
  if (lost_) return Seen::Nothing;
  const std::optional<Clock::duration> beat = period();
  // With a learnt period of 100 ms, a loss is reported only once the silence exceeds 250 ms;
  // without a period no loss can be reported.
  if (!beat || silence(now) <= 2 * *beat + kMargin) return Seen::Nothing;
  lost_ = true;
  return Seen::Lost;
}

HeartbeatConsumer::State HeartbeatConsumer::state() const {
  if (lost_) return State::Lost;
  return period() ? State::Alive : State::Unknown;
}

std::optional<HeartbeatConsumer::Clock::duration> HeartbeatConsumer::period() const {
  if (samples_.size() < 2) return std::nullopt;
  // The period is the average over the whole sample window, e.g. counts 10 and 14 seen 400 ms
  // apart give 100 ms; fewer than two beats give nullopt.
  const std::uint32_t beats = samples_.back().count - samples_.front().count;
  if (beats < 2) return std::nullopt;
  return (samples_.back().at - samples_.front().at) / beats;
}

}  // namespace canopen
