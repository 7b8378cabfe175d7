#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "canopen/cia402_state.h"
#include "canopen/drive_events.h"
#include "canopen/heartbeat_consumer.h"
#include "canopen/network.h"
#include "panel/hand_over.h"
#include "panel/read_verdict.h"

/// The feedback poll: the panel's reads of each bound drive (StatusWord, then PositionFeedback,
/// and ErrorCode once on entering Fault) on a thread of its own, so that nothing the GUI thread
/// does (a homing, a handshake, a dialog, a drive that does not answer an action) holds them
/// up. What it learns goes to the windows through the hand-over; it never touches a window.
/// It also routes the drives' emergencies and boot-ups by node to their windows, and watches the
/// heartbeats of the drives that send any (it never sets 0x1017): one overdue shows "No answer"
/// before a read would time out. It only reads, and prints nothing on standard output.
namespace panel {

/// A drive as the poll serves it, left to right.
struct PolledDrive {
  int node = 0;
  canopen::RemoteNode* remote = nullptr;
};

/// One answered read, as the poll's observers see it on the poll's thread.
struct Reading {
  int node = 0;
  std::chrono::steady_clock::time_point at;  ///< when the request left
  std::optional<canopen::cia402::Status> status;
  std::optional<std::int64_t> position;
  std::optional<std::uint16_t> errorCode;
};

class FeedbackPoll {
 public:
  using Clock = std::chrono::steady_clock;

  /// Every answering drive is read about this often while the bus budget allows it.
  static constexpr std::chrono::milliseconds kPeriod{200};
  /// A drive that does not answer is asked at most this often.
  static constexpr std::chrono::milliseconds kSilentPeriod{1000};
  /// How long one of the poll's reads waits for its answer, on the poll's thread only. A read
  /// it gave up on is judged later by when its answer arrived (ReadVerdict): "No answer" only
  /// after two unanswered reads in a row, or one unanswered for longer than the network's SDO
  /// time-out.
  static constexpr std::chrono::milliseconds kTimeout{100};
  /// An expedited upload, request and answer, on a 1 Mbit/s wire.
  static constexpr std::chrono::microseconds kTransferWireTime{260};
  static constexpr double kBusShare = 0.02;
  /// The least time between two of the poll's reads: never more of the wire than kBusShare.
  static constexpr std::chrono::microseconds kReadSpacing{
      static_cast<std::int64_t>(kTransferWireTime.count() / kBusShare)};

  /// Listens for emergencies, boot-ups and heartbeats at once; reads only once started.
  FeedbackPoll(canopen::Network& network, HandOver& handOver);
  /// Ends the thread, waiting for its read in flight.
  ~FeedbackPoll();
  FeedbackPoll(const FeedbackPoll&) = delete;
  FeedbackPoll& operator=(const FeedbackPoll&) = delete;

  /// The drives to read, left to right; any thread. A drive kept keeps its state.
  void setDrives(const std::vector<PolledDrive>& drives);
  /// The poll's thread: reads each drive when due, from now until stop() or destruction.
  void start();
  void stop();
  bool running() const { return thread_.joinable(); }

  /// One read of the drive whose turn it is, due or not, on the calling thread; false when
  /// every drive rests (silent). For tests that count transfers; not while the thread runs.
  bool step();
  /// The heartbeats' look that the thread makes before each read; for tests, as step().
  void watchHeartbeats();

  /// Called on the poll's thread with every answered read (the live scope). Set before start().
  using Observer = std::function<void(const Reading&)>;
  void setObserver(Observer observer) { observer_ = std::move(observer); }

  /// The heartbeats and boot-ups heard so far, of every node.
  const canopen::HeartbeatCounts& heartbeatCounts() const { return events_.counts(); }

 private:
  struct Served;
  void run();
  /// The next drive to read and when; nullopt when none (no drives, or every one resting).
  std::optional<std::pair<std::size_t, Clock::time_point>> nextDue(Clock::time_point now);
  /// One read of `served`, told to the windows.
  void read(Served& served);
  void judgeMissedReads();
  void silenceNoted(Served& served, bool silent, bool fromHeartbeat);
  void deliver(const canopen::DriveEvent& event);
  void showAge(int node);

  canopen::Network& network_;
  HandOver& handOver_;
  Observer observer_;
  mutable std::mutex mutex_;  ///< guards served_, wantStop_, lastReadEnd_
  std::condition_variable changed_;
  std::vector<std::shared_ptr<Served>> served_;  ///< left to right
  bool wantStop_ = false;
  std::optional<Clock::time_point> lastReadEnd_;
  std::thread thread_;
  canopen::DriveEvents events_;  ///< last: its listener ends before the rest goes
};

}  // namespace panel
