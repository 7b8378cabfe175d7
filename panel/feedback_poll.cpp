#include "panel/feedback_poll.h"

#include <algorithm>
#include <map>
#include <string>

#include "canopen/cia402.h"
#include "canopen/protocol_errors.h"
#include "canopen/sdo_timeout.h"
#include "dictionary/value_codec.h"
#include "drive/drive.h"
#include "drive/program_log.h"
#include "panel/drive_report.h"
#include "panel/drive_window.h"
#include "panel/panel_drive.h"
#include "panel/scope_trace.h"

namespace panel {

namespace {

namespace cia402 = canopen::cia402;
using Clock = FeedbackPoll::Clock;

/// "node 5: heartbeat lost (every 100 ms, none for 260 ms)"
std::string lossLine(int node, const canopen::HeartbeatConsumer& watch, Clock::time_point now) {
  const auto ms = [](Clock::duration d) {
    return std::to_string(std::chrono::round<std::chrono::milliseconds>(d).count());
  };
  const Clock::duration period = watch.period().value_or(Clock::duration{});
  return "node " + std::to_string(node) + ": heartbeat lost (every " + ms(period) +
         " ms, none for " + ms(watch.silence(now)) + " ms)";
}

// What the windows do with what the poll learnt; GUI thread, through the hand-over.

/// A reading whose request left at `sent` before the drive's last action began, or while that
/// action ran once it has ended, shows the drive as the action found it or left it midway.
bool outdatedByAction(const PanelDrive& drive, Clock::time_point sent) {
  const feedback::DriveFeedback& report = drive.report;
  if (!report.actionBeganAt) return false;
  if (sent < *report.actionBeganAt) return true;
  return report.actionEndedAt && sent < *report.actionEndedAt;
}

void answeredAt(PanelDrive& drive, Clock::time_point at) {
  drive.answered();
  drive.report.readAt = std::max(drive.report.readAt.value_or(at), at);
}

// The live scope draws what the windows show, so it needs no traffic of its own.
void traced(DriveWindow& window, bool answered) {
  const canopen::RemoteNode* node = window.boundDrive();
  scope::reading(window.driveId(), window.panelDrive(), answered,
                 answered && node != nullptr ? scope::followingWindowOf(*node) : std::nullopt);
}

/// An answered read shown in its window: `take` hands it to the drive object, unless the read
/// is older than the drive's last action.
template <typename Take>
void showRead(DriveWindow& window, Clock::time_point sent, Clock::time_point at, Take take) {
  PanelDrive& drive = window.panelDrive();
  if (outdatedByAction(drive, sent)) return;
  take(drive);
  answeredAt(drive, at);
  traced(window, true);
  window.showFeedback();
}

void showStatus(DriveWindow& window, cia402::Status status, bool hasErrorCode,
                Clock::time_point sent, Clock::time_point at) {
  showRead(window, sent, at, [&](PanelDrive& drive) {
    drive.statusWordRead(status.word, hasErrorCode);
    // A read whose request left after the stop's shows what the drive made of it.
    if (drive.report.quickStopSentAt && at >= *drive.report.quickStopSentAt)
      drive.report.quickStopSentAt.reset();
  });
}

void showPosition(DriveWindow& window, std::int64_t position, Clock::time_point sent,
                  Clock::time_point at) {
  showRead(window, sent, at, [&](PanelDrive& drive) { drive.positionRead(position); });
}

void showErrorCode(DriveWindow& window, std::uint16_t code, Clock::time_point sent,
                   Clock::time_point at) {
  showRead(window, sent, at, [&](PanelDrive& drive) { drive.errorCodeRead(code); });
}

void showSilence(DriveWindow& window, const std::string& line) {
  if (window.panelDrive().fellSilent(feedback::now())) drive::errorLine(line);
  traced(window, false);
  window.showFeedback();
}

void showBeatBack(DriveWindow& window) {
  window.panelDrive().answered();
  window.showFeedback();
}

void showEmergency(DriveWindow& window, const canopen::Emergency& emergency) {
  drive::errorLine("node " + std::to_string(emergency.node) + ": " +
                   canopen::emergencyText(emergency));
  window.panelDrive().emergencyHeard(emergency);
  scope::emergency(emergency.node, emergency);
  window.showFeedback();
}

void showBootUp(DriveWindow& window) {
  drive::errorLine("node " + std::to_string(window.driveId()) +
                   ": boot-up: the drive started again and lost its mode and position");
  window.driveRebooted();
}

}  // namespace

/// One drive's reads as the poll's thread keeps them.
struct FeedbackPoll::Served {
  PolledDrive drive;
  bool hasErrorCode = false;
  enum class Next { StatusWord, PositionFeedback, ErrorCode } next = Next::StatusWord;
  /// When the next round of reads is due (its first read, the StatusWord).
  Clock::time_point roundDue{};
  Clock::time_point roundBegan{};
  bool faulted = false;  ///< the last StatusWord showed a fault
  ReadVerdict reads;
  bool silent = false;  ///< shown as not answering; asked every kSilentPeriod
  Clock::time_point lastMiss{};
  canopen::HeartbeatConsumer heartbeat;
  bool showsLoss = false;  ///< "No answer" is the heartbeat's, which the next beat takes back
};

FeedbackPoll::FeedbackPoll(canopen::Network& network, HandOver& handOver)
    : network_(network),
      handOver_(handOver),
      events_(network, [this](const canopen::DriveEvent& event) { deliver(event); }) {}

FeedbackPoll::~FeedbackPoll() {
  stop();
}

void FeedbackPoll::setDrives(const std::vector<PolledDrive>& drives) {
  const std::scoped_lock lock(mutex_);
  std::vector<std::shared_ptr<Served>> now;
  for (const PolledDrive& drive : drives) {
    if (drive.remote == nullptr) continue;
    const auto kept =
        std::ranges::find_if(served_, [&](const auto& s) { return s->drive.node == drive.node; });
    if (kept != served_.end()) {
      now.push_back(*kept);
      continue;
    }
    auto served = std::make_shared<Served>();
    served->drive = drive;
    served->hasErrorCode =
        drive.remote->dictionary().find(cia402::object::kErrorCode, 0) != nullptr;
    now.push_back(std::move(served));
  }
  served_ = std::move(now);
  changed_.notify_all();
}

void FeedbackPoll::start() {
  if (thread_.joinable()) return;
  {
    const std::scoped_lock lock(mutex_);
    wantStop_ = false;
  }
  thread_ = std::thread([this] { run(); });
}

void FeedbackPoll::stop() {
  {
    const std::scoped_lock lock(mutex_);
    wantStop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void FeedbackPoll::run() {
  // The poll's own wait for an answer; every other thread's transfers keep the network's.
  const canopen::SdoTimeoutScope timeout(kTimeout);
  while (true) {
    try {
      watchHeartbeats();
      judgeMissedReads();
    } catch (const std::exception& error) {
      drive::errorLine(std::string("feedback poll: ") + error.what());
    }
    std::unique_lock lock(mutex_);
    if (wantStop_) return;
    const Clock::time_point now = feedback::now();
    const auto due = nextDue(now);
    // The heartbeats are looked at often enough for their margin even while no read is due.
    Clock::time_point wake = now + canopen::HeartbeatConsumer::kMargin;
    if (due) wake = std::min(wake, due->second);
    if (lastReadEnd_) wake = std::max(wake, *lastReadEnd_ + kReadSpacing);
    if (wake > now) {
      changed_.wait_for(lock, wake - now, [this] { return wantStop_; });
      continue;
    }
    if (!due) continue;
    const std::shared_ptr<Served> served = served_[due->first];
    lock.unlock();
    try {
      read(*served);
    } catch (const std::exception& error) {
      drive::errorLine(std::string("feedback poll: ") + error.what());
    }
    lock.lock();
    lastReadEnd_ = feedback::now();
  }
}

std::optional<std::pair<std::size_t, Clock::time_point>> FeedbackPoll::nextDue(
    Clock::time_point now) {
  // Every drive has its deadline; of the drives due, the answering ones go first, so that a
  // silent drive's short time-out falls after their reads (after a stop's burst, say), and of
  // those due together the leftmost.
  std::optional<std::pair<std::size_t, Clock::time_point>> best;
  bool bestSilent = true;
  for (std::size_t i = 0; i < served_.size(); ++i) {
    const Served& s = *served_[i];
    Clock::time_point due = s.next == Served::Next::StatusWord ? s.roundDue : now;
    if (s.silent) due = std::max(due, s.lastMiss + kSilentPeriod);
    const bool overtakes = best && bestSilent && !s.silent && due <= now;
    const bool overtaken = best && !bestSilent && s.silent && best->second <= now;
    if (!best || overtakes || (!overtaken && due < best->second)) {
      best.emplace(i, due);
      bestSilent = s.silent;
    }
  }
  return best;
}

bool FeedbackPoll::step() {
  judgeMissedReads();
  std::shared_ptr<Served> served;
  {
    const std::scoped_lock lock(mutex_);
    const Clock::time_point now = feedback::now();
    // The drive whose turn it is, whether due yet or not; a silent one only once rested.
    std::optional<std::pair<std::size_t, Clock::time_point>> best;
    for (std::size_t i = 0; i < served_.size(); ++i) {
      const Served& s = *served_[i];
      if (s.silent && now - s.lastMiss < kSilentPeriod) continue;
      const Clock::time_point due =
          s.next == Served::Next::StatusWord ? s.roundDue : Clock::time_point::min();
      if (!best || due < best->second) best.emplace(i, due);
    }
    if (!best) return false;
    served = served_[best->first];
  }
  const canopen::SdoTimeoutScope timeout(kTimeout);
  read(*served);
  return true;
}

void FeedbackPoll::read(Served& served) {
  canopen::RemoteNode& node = *served.drive.remote;
  const int id = served.drive.node;
  const Clock::time_point began = Clock::now();  // the request leaves right after
  const Clock::time_point sent = feedback::now();
  if (served.next == Served::Next::StatusWord) served.roundBegan = sent;
  const auto endRound = [&] {
    served.next = Served::Next::StatusWord;
    served.roundDue = served.roundBegan + kPeriod;
  };
  Reading reading{id, {}, std::nullopt, std::nullopt, std::nullopt};
  try {
    switch (served.next) {
      case Served::Next::StatusWord:
        reading.status = cia402::statusOf(
            static_cast<std::uint16_t>(drive::readObject(node, drive::kStatusWord)));
        break;
      case Served::Next::PositionFeedback:
        reading.position = drive::readObject(node, drive::kPositionFeedback);
        break;
      case Served::Next::ErrorCode: {
        const dictionary::ObjectEntry& entry =
            *node.dictionary().find(cia402::object::kErrorCode, 0);
        reading.errorCode =
            static_cast<std::uint16_t>(dictionary::decodeInteger(entry, node.upload(entry)));
        break;
      }
    }
  } catch (const canopen::PreemptedError&) {
    // Cut short for the stop key's burst: the drive said nothing against itself, and the read
    // goes again at the next turn.
    return;
  } catch (const canopen::TimeoutError&) {
    served.reads.missed(began);
    const bool silent =
        served.reads.silent(network_.lastSdoAnswer(id), Clock::now(), network_.sdoTimeout());
    // A miss of a drive shown silent already sets its slower pace again.
    if (silent || served.silent) silenceNoted(served, true, false);
    endRound();
    showAge(id);
    return;
  } catch (const can::Error&) {
    // A refused read or a bus that is down shows at the next action; the poll goes on.
    endRound();
    showAge(id);
    return;
  }
  // Dated by its answer: a read that waited behind another thread's transfers or a stop's
  // burst tells how the drive stands now.
  const Clock::time_point at = feedback::now();
  reading.at = at;
  served.reads.answered();
  served.silent = false;
  served.showsLoss = false;
  if (const auto status = reading.status) {
    const bool enteredFault = status->fault && !served.faulted;
    served.faulted = status->fault;
    served.next = enteredFault && served.hasErrorCode ? Served::Next::ErrorCode
                                                      : Served::Next::PositionFeedback;
    const bool hasErrorCode = served.hasErrorCode;
    handOver_.post(id, [status = *status, hasErrorCode, sent, at](DriveWindow& window) {
      showStatus(window, status, hasErrorCode, sent, at);
    });
  } else if (const auto position = reading.position) {
    endRound();
    handOver_.post(id, [position = *position, sent, at](DriveWindow& window) {
      showPosition(window, position, sent, at);
    });
  } else if (const auto code = reading.errorCode) {
    served.next = Served::Next::PositionFeedback;
    handOver_.post(id, [code = *code, sent, at](DriveWindow& window) {
      showErrorCode(window, code, sent, at);
    });
  }
  if (observer_) observer_(reading);
}

void FeedbackPoll::showAge(int node) {
  // The window marks its readings stale as they age, with nothing new to show.
  handOver_.post(node, [](DriveWindow& window) { window.showFeedback(); });
}

void FeedbackPoll::judgeMissedReads() {
  std::vector<std::shared_ptr<Served>> served;
  {
    const std::scoped_lock lock(mutex_);
    served = served_;
  }
  for (const std::shared_ptr<Served>& s : served) {
    if (s->reads.missesInARow() == 0 || s->silent) continue;
    if (s->reads.silent(network_.lastSdoAnswer(s->drive.node), Clock::now(), network_.sdoTimeout()))
      silenceNoted(*s, true, false);
  }
}

void FeedbackPoll::silenceNoted(Served& served, bool silent, bool fromHeartbeat) {
  if (!silent) return;
  served.silent = true;
  served.lastMiss = feedback::now();
  if (fromHeartbeat) return;
  const int id = served.drive.node;
  handOver_.post(id, [id](DriveWindow& window) {
    showSilence(window, "node " + std::to_string(id) + ": no answer to the feedback poll");
  });
}

void FeedbackPoll::watchHeartbeats() {
  std::vector<std::shared_ptr<Served>> served;
  {
    const std::scoped_lock lock(mutex_);
    served = served_;
  }
  const Clock::time_point now = feedback::now();
  const canopen::HeartbeatCounts& counts = events_.counts();
  for (const std::shared_ptr<Served>& s : served) {
    const int id = s->drive.node;
    const auto seen = s->heartbeat.look(counts.heartbeats(id), counts.bootUps(id), now);
    if (seen == canopen::HeartbeatConsumer::Seen::Beat && s->showsLoss) {
      s->showsLoss = false;
      s->silent = false;
      handOver_.post(id, [](DriveWindow& window) { showBeatBack(window); });
    } else if (seen == canopen::HeartbeatConsumer::Seen::Lost) {
      const bool news = !s->silent;
      silenceNoted(*s, true, true);
      if (!news) continue;
      s->showsLoss = true;
      const std::string line = lossLine(id, s->heartbeat, now);
      handOver_.post(id, [line](DriveWindow& window) { showSilence(window, line); });
    }
  }
}

void FeedbackPoll::deliver(const canopen::DriveEvent& event) {
  // The receive thread: the event travels to its drive's window as the readings do.
  switch (event.kind) {
    case canopen::DriveEvent::Kind::Emergency: {
      const canopen::Emergency emergency = *event.emergency;
      handOver_.post(event.node,
                     [emergency](DriveWindow& window) { showEmergency(window, emergency); });
      break;
    }
    case canopen::DriveEvent::Kind::BootUp:
      handOver_.post(event.node, [](DriveWindow& window) { showBootUp(window); });
      break;
    case canopen::DriveEvent::Kind::Heartbeat:
      break;  // counted; the poll's thread looks at the counts
  }
}

}  // namespace panel
