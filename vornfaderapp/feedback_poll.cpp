#include "vornfaderapp/feedback_poll.h"

#include <wx/app.h>
#include <wx/toplevel.h>

#include <algorithm>

#include "canopen/cia402.h"
#include "canopen/cia402_text.h"
#include "canopen/emcy.h"
#include "canopen/errors.h"
#include "dictionary/cia301.h"
#include "dictionary/value_codec.h"
#include "drive/console.h"
#include "drive/drive.h"
#include "vornfaderapp/drive_feedback.h"
#include "vornfaderapp/my_frame.h"

namespace {

namespace cia402 = canopen::cia402;
namespace cia301 = canopen::cia301;

/// Puts the network's time-out back after the poll's own read.
class PollTimeout {
 public:
  PollTimeout(canopen::Network& network, std::chrono::milliseconds timeout)
      : network_(network), saved_(network.sdoTimeout()) {
    network_.setSdoTimeout(std::min(saved_, timeout));
  }
  ~PollTimeout() { network_.setSdoTimeout(saved_); }
  PollTimeout(const PollTimeout&) = delete;
  PollTimeout& operator=(const PollTimeout&) = delete;

 private:
  canopen::Network& network_;
  std::chrono::milliseconds saved_;
};

bool inFault(std::uint16_t sw) {
  return (sw & cia402::kSwFault) != 0;
}

/// "node 5: heartbeat lost (every 100 ms, none for 260 ms)"
std::string lossLine(int node, const feedback::HeartbeatWatch& watch,
                     feedback::Clock::time_point now) {
  const auto ms = [](feedback::Clock::duration d) {
    return std::to_string(std::chrono::round<std::chrono::milliseconds>(d).count());
  };
  return "node " + std::to_string(node) + ": heartbeat lost (every " + ms(*watch.period()) +
         " ms, none for " + ms(watch.silence(now)) + " ms)";
}

MyFrame* windowOf(int node) {
  for (MyFrame* frame : boundWindows())
    if (frame->getID() == node) return frame;
  return nullptr;
}

}  // namespace

std::vector<MyFrame*> boundWindows() {
  std::vector<MyFrame*> frames;
  for (wxWindow* window : wxTopLevelWindows) {
    auto* frame = dynamic_cast<MyFrame*>(window);
    if (frame != nullptr && frame->node != nullptr && !frame->IsBeingDeleted())
      frames.push_back(frame);
  }
  std::ranges::stable_sort(frames, {}, [](const MyFrame* f) { return f->GetPosition().x; });
  return frames;
}

FeedbackPoll::FeedbackPoll(canopen::Network& network) : network_(network) {
  canopen::ReceiveFilter wanted = canopen::ReceiveFilter::only(
      cia301::kSyncId + cia301::kMinNodeId, cia301::kSyncId + cia301::kMaxNodeId);
  wanted.add(canopen::ReceiveFilter::only(canopen::kHeartbeatBase + cia301::kMinNodeId,
                                          canopen::kHeartbeatBase + cia301::kMaxNodeId));
  // The receive thread touches no window: the frame travels as the stop requests do.
  listener_ = network_.addListener(wanted, [this](const canopen::CanFrame& frame) {
    heartbeats_.count(frame);
    if (!canopen::emergencyFrom(frame) && !canopen::bootUpFrom(frame)) return;
    if (wxAppConsole* app = wxAppConsole::GetInstance())
      app->CallAfter([frame] { deliverDriveMessage(frame); });
  });
  timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { tick(); });
}

FeedbackPoll::~FeedbackPoll() {
  timer_.Stop();
  try {
    network_.removeListener(listener_);
  } catch (const std::exception&) {
  }
}

void FeedbackPoll::start() {
  timer_.StartOnce(static_cast<int>(kPeriod.count()));
}

void FeedbackPoll::stop() {
  timer_.Stop();
}

void FeedbackPoll::tick() {
  try {
    watchHeartbeats();
    step();
  } catch (const std::exception& error) {
    drive::errorLine(std::string("feedback poll: ") + error.what());
  }
  const auto delay = delayFor(boundWindows().size(), lastRead_);
  timer_.StartOnce(static_cast<int>(std::max<std::int64_t>(1, (delay.count() + 999) / 1000)));
}

std::chrono::microseconds FeedbackPoll::delayFor(std::size_t drives, Clock::duration lastRead) {
  using std::chrono::microseconds;
  // Two reads a drive each period; never more of the wire than kBusShare, never more of the
  // GUI thread than kGuiShare.
  const microseconds perRead = kPeriod / (2 * std::max<std::size_t>(drives, 1));
  const auto bus = microseconds(static_cast<std::int64_t>(kTransferWireTime.count() / kBusShare));
  const auto gui = microseconds(static_cast<std::int64_t>(
      std::chrono::duration_cast<microseconds>(lastRead).count() * (1 / kGuiShare - 1)));
  return std::max({perRead, bus, gui});
}

bool FeedbackPoll::step() {
  if (MyFrame::handlerRunning()) return false;
  const std::vector<MyFrame*> frames = boundWindows();
  if (frames.empty()) return false;
  const auto now = feedback::now();

  // Continue the last drive's reads, else the drive right of it.
  std::size_t start = 0;
  const auto last =
      std::ranges::find_if(frames, [&](MyFrame* f) { return f->getID() == lastNode_; });
  if (last != frames.end()) {
    start = static_cast<std::size_t>(last - frames.begin());
    if (nextObject_ == 0) start = (start + 1) % frames.size();
  } else {
    nextObject_ = 0;
  }
  MyFrame* frame = nullptr;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    MyFrame* candidate = frames[(start + k) % frames.size()];
    const feedback::DriveFeedback& report = candidate->driveReport;
    const bool resting =
        report.noAnswer && report.lastTimeout && now - *report.lastTimeout < kSilentPeriod;
    if (resting) {
      if (candidate->getID() == lastNode_) nextObject_ = 0;
      continue;
    }
    if (candidate->getID() != lastNode_) nextObject_ = 0;
    frame = candidate;
    break;
  }
  if (frame == nullptr) return false;

  lastNode_ = frame->getID();
  feedback::DriveFeedback& report = frame->driveReport;
  canopen::RemoteNode& node = *frame->node;
  const int object = nextObject_;
  const auto began = Clock::now();
  try {
    const PollTimeout timeout(network_, kTimeout);
    if (object == 0) {
      const auto sw = static_cast<std::uint16_t>(drive::readObject(node, drive::kStatusWord));
      if (!inFault(sw)) report.errorCode.reset();
      const bool enteredFault = inFault(sw) && !report.errorCode;
      if (inFault(sw) || canopen::driveStateText(sw) == "Quick stop active")
        report.breakSeen = true;
      report.statusWord = sw;
      nextObject_ = enteredFault && node.dictionary().find(cia402::object::kErrorCode, 0) ? 2 : 1;
    } else if (object == 1) {
      report.position = drive::readObject(node, drive::kPositionFeedback);
      nextObject_ = 0;
    } else {
      const canopen::ObjectEntry& entry = *node.dictionary().find(cia402::object::kErrorCode, 0);
      report.errorCode =
          static_cast<std::uint16_t>(canopen::decodeInteger(entry, node.upload(entry)));
      nextObject_ = 1;
    }
    lastRead_ = Clock::now() - began;
    if (report.noAnswer) report.lastTimeout.reset();
    report.noAnswer = false;
  } catch (const canopen::TimeoutError&) {
    if (!report.noAnswer)
      drive::errorLine("node " + std::to_string(lastNode_) + ": no answer to the feedback poll");
    report.noAnswer = true;
    report.breakSeen = true;
    report.lastTimeout = now;
    nextObject_ = 0;
  } catch (const std::exception&) {
    // A refused read or a bus that is down shows at the next action; the poll goes on.
    nextObject_ = 0;
  }
  frame->showFeedback();
  return true;
}

void FeedbackPoll::watchHeartbeats() {
  if (MyFrame::handlerRunning()) return;
  const auto now = feedback::now();
  std::map<int, Watched> watched;  // nodes no longer bound are forgotten
  for (MyFrame* frame : boundWindows()) {
    const int id = frame->getID();
    if (watched.contains(id)) continue;
    const auto old = watched_.find(id);
    Watched& w = watched[id];
    if (old != watched_.end()) w = std::move(old->second);
    feedback::DriveFeedback& report = frame->driveReport;
    if (!report.noAnswer) w.showsLoss = false;  // a read was answered first
    const auto seen = w.watch.look(heartbeats_.heartbeats(id), heartbeats_.bootUps(id), now);
    if (seen == feedback::HeartbeatWatch::Seen::Beat && w.showsLoss) {
      w.showsLoss = false;
      report.noAnswer = false;
      report.lastTimeout.reset();
      frame->showFeedback();
    } else if (seen == feedback::HeartbeatWatch::Seen::Lost) {
      if (!report.noAnswer) {
        drive::errorLine(lossLine(id, w.watch, now));
        w.showsLoss = true;
      }
      // As a read that timed out: the poll asks it once a second only, and the next activation
      // starts from where the drive stands.
      report.noAnswer = true;
      report.breakSeen = true;
      report.lastTimeout = now;
      frame->showFeedback();
    }
  }
  watched_ = std::move(watched);
}

void deliverDriveMessage(const canopen::CanFrame& frame) {
  if (const auto emergency = canopen::emergencyFrom(frame)) {
    MyFrame* window = windowOf(emergency->node);
    if (window == nullptr) return;
    drive::errorLine("node " + std::to_string(emergency->node) + ": " +
                     canopen::emergencyText(*emergency));
    if (emergency->resetsErrors())
      window->driveReport.emergency.reset();
    else
      window->driveReport.emergency = *emergency;
    window->showFeedback();
  } else if (const auto node = canopen::bootUpFrom(frame)) {
    MyFrame* window = windowOf(*node);
    if (window == nullptr) return;
    drive::errorLine("node " + std::to_string(*node) +
                     ": boot-up: the drive started again and lost its mode and position");
    window->driveRebooted();
  }
}
