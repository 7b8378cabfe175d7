#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "can/can_frame.h"

/// The CiA 301 heartbeat consumer of the panel: it never sets a producer time (0x1017) itself,
/// it learns each drive's period from the beats it hears.
namespace canopen {

/// The heartbeats and boot-ups of each node, counted on the receive thread and read on the GUI
/// thread without a lock. They carry no time: the time a test sets belongs to the GUI thread,
/// which dates a count when it first sees it.
class HeartbeatCounts {
 public:
  /// Receive thread: any frame; only 0x701 to 0x77F count.
  void count(const can::CanFrame& frame);
  std::uint32_t heartbeats(int node) const;
  std::uint32_t bootUps(int node) const;

 private:
  std::array<std::atomic<std::uint32_t>, 128> heartbeats_{};
  std::array<std::atomic<std::uint32_t>, 128> bootUps_{};
};

/// One drive's heartbeats as the GUI thread finds them at its looks (the poll's ticks). A
/// heartbeat is dated by the first look that finds it counted: never before it came and, while
/// the drive beats, at most one period after. A GUI thread held up by a handler therefore makes
/// no beat look late; it only blurs single intervals, so the period is learnt over several beats
/// (two at least, which the blur cannot halve). A silence of more than twice the period and
/// kMargin is a loss, told once; the next beat starts the learning afresh, as does a boot-up (the
/// drive may beat at another period since).
class HeartbeatConsumer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kMargin{50};

  /// What a look found: no news, a beat, or the silence that makes a loss (told once).
  enum class Seen { Nothing, Beat, Lost };
  /// The consumer's view of the producer: Unknown until a period is learnt (no beats, or too few
  /// since the start, a loss or a boot-up), Alive while it beats in time, Lost after a silence.
  enum class State { Unknown, Alive, Lost };
  /// A look at the node's counts at `now`. The first look only takes them in.
  Seen look(std::uint32_t heartbeats, std::uint32_t bootUps, Clock::time_point now);
  /// The period learnt; nullopt before enough beats were seen. Still the old one right after a
  /// loss, for the message.
  std::optional<Clock::duration> period() const;
  /// Since the last beat was seen.
  Clock::duration silence(Clock::time_point now) const { return now - lastSeen_; }
  State state() const;

 private:
  static constexpr std::size_t kSamples = 8;
  struct Sample {
    std::uint32_t count;
    Clock::time_point at;
  };
  bool started_ = false;
  bool lost_ = false;
  std::uint32_t heartbeats_ = 0;
  std::uint32_t bootUps_ = 0;
  Clock::time_point lastSeen_{};
  std::vector<Sample> samples_;  ///< oldest first
};

}  // namespace canopen
