#include "vornfaderapp/feedback_poll.h"

#include <wx/app.h>

#include <algorithm>

#include "canopen/cia402.h"
#include "canopen/cia402_state.h"
#include "canopen/cia402_text.h"
#include "canopen/emcy.h"
#include "canopen/protocol_errors.h"
#include "dictionary/cia301.h"
#include "dictionary/value_codec.h"
#include "drive/drive.h"
#include "drive/program_log.h"
#include "panel/action_scope.h"
#include "panel/drive_report.h"
#include "panel/drive_window.h"
#include "panel/scope_trace.h"
#include "vornfaderapp/my_frame.h"
#include "vornfaderapp/window_list.h"

namespace {

namespace cia402 = canopen::cia402;
namespace cia301 = dictionary::cia301;

/// "node 5: heartbeat lost (every 100 ms, none for 260 ms)"
std::string lossLine(int node, const canopen::HeartbeatConsumer& watch,
                     feedback::Clock::time_point now) {
  const auto ms = [](feedback::Clock::duration d) {
    return std::to_string(std::chrono::round<std::chrono::milliseconds>(d).count());
  };
  return "node " + std::to_string(node) + ": heartbeat lost (every " + ms(*watch.period()) +
         " ms, none for " + ms(watch.silence(now)) + " ms)";
}

panel::DriveWindow* windowOf(int node) {
  for (panel::DriveWindow* window : boundDriveWindows())
    if (window->driveId() == node) return window;
  return nullptr;
}

}  // namespace

FeedbackPoll::FeedbackPoll(canopen::Network& network) : network_(network) {
  can::ReceiveFilter wanted = can::ReceiveFilter::only(cia301::kSyncId + cia301::kMinNodeId,
                                                       cia301::kSyncId + cia301::kMaxNodeId);
  wanted.add(can::ReceiveFilter::only(canopen::kHeartbeatBase + cia301::kMinNodeId,
                                      canopen::kHeartbeatBase + cia301::kMaxNodeId));
  // The receive thread touches no window: the frame travels as the stop requests do.
  listener_ = network_.addListener(wanted, [this](const can::CanFrame& frame) {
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
    watchLateAnswers();
    watchHeartbeats();
    step();
  } catch (const std::exception& error) {
    drive::errorLine(std::string("feedback poll: ") + error.what());
  }
  const auto delay = delayFor(boundDriveWindows().size(), lastRead_);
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

panel::DriveWindow* FeedbackPoll::nextDrive(const std::vector<panel::DriveWindow*>& windows,
                                            feedback::Clock::time_point now) {
  // Continue the last drive's reads, else the drive right of it.
  std::size_t start = 0;
  const auto last = std::ranges::find_if(
      windows, [&](const panel::DriveWindow* w) { return w->driveId() == lastNode_; });
  if (last != windows.end()) {
    start = static_cast<std::size_t>(last - windows.begin());
    if (nextObject_ == panel::NextRead::StatusWord) start = (start + 1) % windows.size();
  } else {
    nextObject_ = panel::NextRead::StatusWord;
  }
  for (std::size_t k = 0; k < windows.size(); ++k) {
    panel::DriveWindow* candidate = windows[(start + k) % windows.size()];
    if (candidate->panelDrive().resting(now, kSilentPeriod)) {
      if (candidate->driveId() == lastNode_) nextObject_ = panel::NextRead::StatusWord;
      continue;
    }
    if (candidate->driveId() != lastNode_) nextObject_ = panel::NextRead::StatusWord;
    return candidate;
  }
  return nullptr;
}

panel::NextRead FeedbackPoll::read(canopen::RemoteNode& node, panel::PanelDrive& drive,
                                   panel::NextRead object) {
  // The read's own time-out: a stop that another thread sends meanwhile keeps its own.
  const auto options = canopen::SdoOptions::poll(std::min(network_.sdoTimeout(), kTimeout));
  switch (object) {
    case panel::NextRead::StatusWord: {
      const auto sw =
          static_cast<std::uint16_t>(drive::readObject(node, drive::kStatusWord, options));
      return drive.statusWordRead(sw,
                                  node.dictionary().find(cia402::object::kErrorCode, 0) != nullptr);
    }
    case panel::NextRead::PositionFeedback:
      drive.positionRead(drive::readObject(node, drive::kPositionFeedback, options));
      return panel::NextRead::StatusWord;
    case panel::NextRead::ErrorCode:
      break;
  }
  const dictionary::ObjectEntry& entry = *node.dictionary().find(cia402::object::kErrorCode, 0);
  drive.errorCodeRead(
      static_cast<std::uint16_t>(dictionary::decodeInteger(entry, node.upload(entry, options))));
  return panel::NextRead::PositionFeedback;
}

void FeedbackPoll::judgeMissedReads() {
  for (panel::DriveWindow* window : boundDriveWindows()) {
    panel::PanelDrive& drive = window->panelDrive();
    // A drive shown silent already is asked at its slower pace, counted from its last miss.
    if (drive.reads.missesInARow() == 0 || drive.report.noAnswer) continue;
    const bool silent = drive.reads.silent(network_.lastSdoAnswer(window->driveId()), Clock::now(),
                                           network_.sdoTimeout());
    if (silent) {
      silenceNoted(*window, true);
      window->showFeedback();
    }
  }
}

void FeedbackPoll::silenceNoted(panel::DriveWindow& window, bool silentByVerdict) {
  panel::PanelDrive& drive = window.panelDrive();
  // A miss of a drive shown silent already sets its slower pace again.
  if (!silentByVerdict && !drive.report.noAnswer) return;
  if (drive.fellSilent(feedback::now()))
    drive::errorLine("node " + std::to_string(window.driveId()) +
                     ": no answer to the feedback poll");
}

bool FeedbackPoll::step() {
  if (panel::actionRunning()) return false;
  const std::vector<panel::DriveWindow*> windows = boundDriveWindows();
  if (windows.empty()) return false;
  judgeMissedReads();
  const auto now = feedback::now();
  panel::DriveWindow* window = nextDrive(windows, now);
  if (window == nullptr) return false;

  lastNode_ = window->driveId();
  panel::PanelDrive& drive = window->panelDrive();
  const auto began = Clock::now();  // the request leaves right after
  try {
    nextObject_ = read(*window->boundDrive(), drive, nextObject_);
    lastRead_ = Clock::now() - began;
    drive.reads.answered();
    drive.answered();
    panel::scope::reading(lastNode_, drive, true,
                          panel::scope::followingWindowOf(*window->boundDrive()));
  } catch (const canopen::TimeoutError&) {
    panel::scope::reading(lastNode_, drive, false, std::nullopt);
    drive.reads.missed(began);
    silenceNoted(*window, drive.reads.silent(network_.lastSdoAnswer(lastNode_), Clock::now(),
                                             network_.sdoTimeout()));
    nextObject_ = panel::NextRead::StatusWord;
  } catch (const std::exception&) {
    // A refused read or a bus that is down shows at the next action; the poll goes on.
    nextObject_ = panel::NextRead::StatusWord;
  }
  window->showFeedback();
  return true;
}

void FeedbackPoll::watchHeartbeats() {
  if (panel::actionRunning()) return;
  const auto now = feedback::now();
  std::map<int, Watched> watched;  // nodes no longer bound are forgotten
  for (panel::DriveWindow* window : boundDriveWindows()) {
    const int id = window->driveId();
    if (watched.contains(id)) continue;
    const auto old = watched_.find(id);
    Watched& w = watched[id];
    if (old != watched_.end()) w = std::move(old->second);
    panel::PanelDrive& drive = window->panelDrive();
    if (!drive.report.noAnswer) w.showsLoss = false;  // a read was answered first
    const auto seen = w.watch.look(heartbeats_.heartbeats(id), heartbeats_.bootUps(id), now);
    if (seen == canopen::HeartbeatConsumer::Seen::Beat && w.showsLoss) {
      w.showsLoss = false;
      drive.answered();
      window->showFeedback();
    } else if (seen == canopen::HeartbeatConsumer::Seen::Lost) {
      if (drive.fellSilent(now)) {
        drive::errorLine(lossLine(id, w.watch, now));
        w.showsLoss = true;
      }
      window->showFeedback();
    }
  }
  watched_ = std::move(watched);
}

void FeedbackPoll::watchLateAnswers() {
  const std::vector<MyFrame*> windows = windowsLeftToRight();
  if (windows.empty()) return;
  for (const int id : network_.answeringNodes()->snapshot()) {
    const bool shown = std::ranges::any_of(windows, [id](const MyFrame* w) { return w->ID == id; });
    if (shown || !namedLate_.insert(id).second) continue;
    const std::string line =
        "node " + std::to_string(id) + " answered after start-up: restart to add it";
    drive::errorLine(line);
    windows.front()->drive_state.note(line);
    windows.front()->showFeedback();
  }
}

void deliverDriveMessage(const can::CanFrame& frame) {
  if (const auto emergency = canopen::emergencyFrom(frame)) {
    panel::DriveWindow* window = windowOf(emergency->node);
    if (window == nullptr) return;
    drive::errorLine("node " + std::to_string(emergency->node) + ": " +
                     canopen::emergencyText(*emergency));
    window->panelDrive().emergencyHeard(*emergency);
    panel::scope::emergency(emergency->node, *emergency);
    window->showFeedback();
  } else if (const auto node = canopen::bootUpFrom(frame)) {
    panel::DriveWindow* window = windowOf(*node);
    if (window == nullptr) return;
    drive::errorLine("node " + std::to_string(*node) +
                     ": boot-up: the drive started again and lost its mode and position");
    window->driveRebooted();
  }
}
