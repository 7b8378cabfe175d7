#pragma once

#include <wx/timer.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "canopen/network.h"

class MyFrame;

/// The feedback poll: between handlers, one SDO upload per timer tick (StatusWord, then
/// PositionFeedback, and ErrorCode once on entering Fault) of each bound window's drive in turn,
/// left to right. It only reads, prints nothing on standard output, and skips its tick while a
/// handler runs. It also hands the drives' emergencies and boot-ups from the receive thread to
/// the windows on the GUI thread. GUI thread only; lives inside the network's lifetime.
class FeedbackPoll {
 public:
  using Clock = std::chrono::steady_clock;

  /// Every drive is read about this often while the bus and GUI budgets allow it.
  static constexpr std::chrono::milliseconds kPeriod{200};
  /// A drive that does not answer is asked at most this often.
  static constexpr std::chrono::milliseconds kSilentPeriod{1000};
  /// The poll's own time-out for each read.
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
  /// The pause before the next tick for `drives` bound windows, after a tick whose read took
  /// `lastRead` (answered reads only: a silent drive is paced by kSilentPeriod instead).
  static std::chrono::microseconds delayFor(std::size_t drives, Clock::duration lastRead);

 private:
  void tick();

  canopen::Network& network_;
  wxTimer timer_;
  canopen::Network::ListenerId listener_ = 0;
  int lastNode_ = 0;    ///< the drive of the last read
  int nextObject_ = 0;  ///< of that drive: 0 StatusWord, 1 PositionFeedback, 2 ErrorCode
  Clock::duration lastRead_{};
};

/// What a drive sent by itself (EMCY, boot-up), on the GUI thread: shown in its window.
void deliverDriveMessage(const canopen::CanFrame& frame);

/// The bound windows, left to right.
std::vector<MyFrame*> boundWindows();
