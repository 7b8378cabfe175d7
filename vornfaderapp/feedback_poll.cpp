/*
 * Connects panel::FeedbackPoll to the GUI thread. The poll's thread hands its readings to a shared
 * HandOver. The HandOver's wake callback queues a CallAfter that runs the hand-over against the
 * bound windows. Inside a command sequence's wait, drive::WaitHook runs the hand-over and yields
 * only for UI events. A 500 ms timer names nodes that began answering after start-up. Each entry
 * point first refreshes the drive list from the bound windows.
 */
#include "vornfaderapp/feedback_poll.h"

#include <wx/app.h>
#include <wx/evtloop.h>

#include <algorithm>
#include <string>

#include "drive/program_log.h"
#include "panel/drive_window.h"
#include "vornfaderapp/my_frame.h"
#include "vornfaderapp/window_list.h"

namespace {

constexpr int kLateAnswersEveryMs = 500;

// This is the lookup HandOver::run uses; it returns nullptr when no bound window has the node.
panel::DriveWindow* windowOf(int node) {
  for (panel::DriveWindow* window : boundDriveWindows())
    if (window->driveId() == node) return window;
  return nullptr;
}

void runHandOver(panel::HandOver& handOver) {
  // Errors are logged and swallowed, so a queued call or a wait goes on.
  try {
    handOver.run(windowOf);
  } catch (const std::exception& error) {
    drive::errorLine(std::string("feedback poll: ") + error.what());
  }
}

// Inside a wait of a command sequence: the hand-over shown, and the windows drawn, with no
// input of the operator's, no timer and no other queued call run (they wait for the loop).
void drawDuringWait(panel::HandOver& handOver) {
  runHandOver(handOver);
  wxAppConsole* app = wxAppConsole::GetInstance();
  wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  if (app == nullptr || loop == nullptr) return;
  // Pending calls such as CallAfter stay queued during the yield, and the UI category leaves out
  // input and timers.
  app->SuspendProcessingOfPendingEvents();
  loop->YieldFor(wxEVT_CATEGORY_UI);
  app->ResumeProcessingOfPendingEvents();
}

}  // namespace

// handOver_ is declared before poll_, so it exists when poll_ takes *handOver_.
FeedbackPoll::FeedbackPoll(canopen::Network& network)
    : network_(network),
      poll_(network, *handOver_),
      duringWaits_([handOver = handOver_] { drawDuringWait(*handOver); }) {
  // A call queued after the poll has gone finds no hand-over and does nothing.
  handOver_->setWake([weak = std::weak_ptr<panel::HandOver>(handOver_)] {
    if (wxAppConsole* app = wxAppConsole::GetInstance())
      app->CallAfter([weak] {
        if (const auto handOver = weak.lock()) runHandOver(*handOver);
      });
  });
  // Lets the poll know the drives before start().
  takeDrives();
  lateAnswers_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
    try {
      watchLateAnswers();
    } catch (const std::exception& error) {
      drive::errorLine(std::string("feedback poll: ") + error.what());
    }
  });
}

FeedbackPoll::~FeedbackPoll() {
  lateAnswers_.Stop();
  poll_.stop();
}

void FeedbackPoll::takeDrives() {
  std::vector<panel::PolledDrive> drives;
  for (panel::DriveWindow* window : boundDriveWindows())
    drives.push_back({window->driveId(), window->boundDrive()});
  poll_.setDrives(drives);
}

void FeedbackPoll::start() {
  takeDrives();
  poll_.start();
  lateAnswers_.Start(kLateAnswersEveryMs);
}

void FeedbackPoll::stop() {
  lateAnswers_.Stop();
  poll_.stop();
}

bool FeedbackPoll::step() {
  takeDrives();
  const bool read = poll_.step();
  showHandOver();
  return read;
}

void FeedbackPoll::watchHeartbeats() {
  takeDrives();
  poll_.watchHeartbeats();
  showHandOver();
}

void FeedbackPoll::showHandOver() {
  runHandOver(*handOver_);
}

void FeedbackPoll::showDuringWait() {
  drawDuringWait(*handOver_);
}

std::chrono::microseconds FeedbackPoll::delayFor(std::size_t drives, Clock::duration) {
  // For example, 4 drives give kPeriod / 8. Zero drives count as one, and the result never falls
  // below kReadSpacing.
  const std::chrono::microseconds perRead = kPeriod / (2 * std::max<std::size_t>(drives, 1));
  return std::max(perRead, panel::FeedbackPoll::kReadSpacing);
}

void FeedbackPoll::watchLateAnswers() {
  const std::vector<MyFrame*> windows = windowsLeftToRight();
  if (windows.empty()) return;
  // Works on a snapshot, so the list cannot change during the loop.
  for (const int id : network_.answeringNodes()->snapshot()) {
    const bool shown = std::ranges::any_of(windows, [id](const MyFrame* w) { return w->ID == id; });
    // insert fails for a node already named, so each late node is reported once.
    if (shown || !namedLate_.insert(id).second) continue;
    const std::string line =
        "node " + std::to_string(id) + " answered after start-up: restart to add it";
    drive::errorLine(line);
    windows.front()->drive_state.note(line);
    windows.front()->showFeedback();
  }
}
