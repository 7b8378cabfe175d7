#pragma once

#include <wx/timer.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "canopen/heartbeat_consumer.h"
#include "canopen/network.h"
#include "panel/drive_report.h"
#include "panel/panel_drive.h"

namespace panel {
class DriveWindow;
}

/// The feedback poll: between handlers, one SDO upload per timer tick (StatusWord, then
/// PositionFeedback, and ErrorCode once on entering Fault) of each bound window's drive in turn,
/// left to right. It only reads, prints nothing on standard output, and skips its tick while a
/// handler runs. It also hands the drives' emergencies and boot-ups from the receive thread to
/// the windows on the GUI thread, and watches the heartbeats of the bound drives that send any
/// (it never sets 0x1017 itself): one overdue shows "No answer" before a read would time out.
/// GUI thread only; lives inside the network's lifetime.
class FeedbackPoll {
 public:
  using Clock = std::chrono::steady_clock;

  /// Every drive is read about this often while the bus and GUI budgets allow it.
  static constexpr std::chrono::milliseconds kPeriod{200};
  /// A drive that does not answer is asked at most this often.
  static constexpr std::chrono::milliseconds kSilentPeriod{1000};
  /// How long the poll's own read holds the GUI thread. A read it gave up on is judged later by
  /// when its answer arrived (panel::ReadVerdict): "No answer" only after two unanswered reads
  /// in a row, or one unanswered for longer than the network's SDO time-out.
  static constexpr std::chrono::milliseconds kTimeout{100};
  /// An expedited upload, request and answer, on a 1 Mbit/s wire.
  static constexpr std::chrono::microseconds kTransferWireTime{260};
  static constexpr double kBusShare = 0.02;
  static constexpr double kGuiShare = 0.05;

  /// Starts listening for emergencies and boot-ups at once; the timer only with start().
  explicit FeedbackPoll(canopen::Network& network);
  ~FeedbackPoll();
  FeedbackPoll(const FeedbackPoll&) = delete;
  FeedbackPoll& operator=(const FeedbackPoll&) = delete;

  void start();
  void stop();

  /// One read, or none when a handler runs or no drive is due; true when one was made.
  bool step();
  /// Looks at the bound drives' heartbeats (none while a handler runs): an overdue one shows "No
  /// answer", the next one ends what it showed. Each tick does it before its step.
  void watchHeartbeats();
  /// Names each drive that answered the probe after start-up, and so has no window, once: on
  /// standard error and in the first window's status. Each tick does it.
  void watchLateAnswers();
  /// The heartbeats and boot-ups heard so far, of every node.
  const canopen::HeartbeatCounts& heartbeatCounts() const { return heartbeats_; }
  /// The pause before the next tick for `drives` bound windows, after a tick whose read took
  /// `lastRead` (answered reads only: a silent drive is paced by kSilentPeriod instead).
  static std::chrono::microseconds delayFor(std::size_t drives, Clock::duration lastRead);

 private:
  void tick();
  /// The reads given up on, judged by their answers' arrival; a drive silent by the verdict
  /// shows "No answer".
  void judgeMissedReads();
  void silenceNoted(panel::DriveWindow& window, bool silentByVerdict);
  /// The drive whose turn it is, skipping the resting ones; nullptr when none is due.
  panel::DriveWindow* nextDrive(const std::vector<panel::DriveWindow*>& windows,
                                feedback::Clock::time_point now);
  /// One read of `object`, handed to the drive object; the object to read next.
  panel::NextRead read(canopen::RemoteNode& node, panel::PanelDrive& drive, panel::NextRead object);

  struct Watched {
    canopen::HeartbeatConsumer watch;
    bool showsLoss = false;  ///< "No answer" is the watch's, which the next beat takes back
  };

  canopen::Network& network_;
  canopen::HeartbeatCounts heartbeats_;  ///< filled by the listener, which the destructor ends
  std::map<int, Watched> watched_;       ///< the bound nodes
  wxTimer timer_;
  canopen::Network::ListenerId listener_ = 0;
  int lastNode_ = 0;                                          ///< the drive of the last read
  panel::NextRead nextObject_ = panel::NextRead::StatusWord;  ///< of that drive
  Clock::duration lastRead_{};
  std::set<int> namedLate_;  ///< drives named as answering after start-up
};

/// What a drive sent by itself (EMCY, boot-up), on the GUI thread: shown in its window.
void deliverDriveMessage(const can::CanFrame& frame);
