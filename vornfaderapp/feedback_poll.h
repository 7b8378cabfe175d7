#pragma once

#include <wx/timer.h>

#include <chrono>
#include <memory>
#include <set>

#include "canopen/heartbeat_consumer.h"
#include "canopen/network.h"
#include "drive/wait_hook.h"
#include "panel/feedback_poll.h"
#include "panel/hand_over.h"

/// The feedback poll as the windows meet it: the panel's poll (panel::FeedbackPoll) reads on its
/// own thread, and what it hands over is shown at the GUI thread's next turn, in a dialog's
/// loop too, and inside the command sequences' waits (drive::WaitHook), which show it without
/// taking in any input of the operator's. It also names the drives that answered the probe
/// after start-up. GUI thread; lives inside the network's lifetime.
class FeedbackPoll {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kPeriod = panel::FeedbackPoll::kPeriod;
  static constexpr std::chrono::milliseconds kSilentPeriod = panel::FeedbackPoll::kSilentPeriod;
  static constexpr std::chrono::milliseconds kTimeout = panel::FeedbackPoll::kTimeout;
  static constexpr std::chrono::microseconds kTransferWireTime =
      panel::FeedbackPoll::kTransferWireTime;

  /// Listens for emergencies, boot-ups and heartbeats at once, and takes the bound windows'
  /// drives; the poll's thread starts only with start().
  explicit FeedbackPoll(canopen::Network& network);
  ~FeedbackPoll();
  FeedbackPoll(const FeedbackPoll&) = delete;
  FeedbackPoll& operator=(const FeedbackPoll&) = delete;

  void start();
  void stop();

  /// One read of the drive whose turn it is on the calling thread, shown at once; false when
  /// every drive rests. For tests that count transfers, with the thread not started.
  bool step();
  /// The heartbeats' look, shown at once; for tests, as step().
  void watchHeartbeats();
  /// Names each drive that answered the probe after start-up, and so has no window, once: on
  /// standard error and in the first window's status.
  void watchLateAnswers();
  /// What the poll's thread and the receive thread have handed over, shown now. GUI thread.
  void showHandOver();
  /// What the command sequences' waits do meanwhile: the hand-over shown and the windows drawn,
  /// with no input of the operator's, no timer and no other queued call run. GUI thread.
  void showDuringWait();
  const canopen::HeartbeatCounts& heartbeatCounts() const { return poll_.heartbeatCounts(); }
  panel::FeedbackPoll& poll() { return poll_; }

  /// The mean pause between two reads for `drives` bound drives: two reads of each every
  /// kPeriod, never more of the wire than the poll's share. `lastRead` no longer counts: the
  /// poll's thread waits for its answers without holding anything else up.
  static std::chrono::microseconds delayFor(std::size_t drives, Clock::duration lastRead);

 private:
  void takeDrives();

  canopen::Network& network_;
  std::shared_ptr<panel::HandOver> handOver_ = std::make_shared<panel::HandOver>();
  panel::FeedbackPoll poll_;
  /// The waits of the GUI thread's command sequences show the readings meanwhile.
  drive::WaitHook duringWaits_;
  wxTimer lateAnswers_;
  std::set<int> namedLate_;  ///< drives named as answering after start-up
};
