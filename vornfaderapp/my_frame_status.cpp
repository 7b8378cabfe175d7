// The window's own report in its status bar: the drive's state in a word or two, or what the
// last action met, so an operator sees it at the machine and not only on the console.
#include "vornfaderapp/my_frame.h"

#include <wx/statusbr.h>

#include <exception>

#include "drive/program_log.h"
#include "drive/stop.h"
#include "panel/action_failure.h"
#include "panel/command_gate.h"
#include "panel/drive_view.h"
#include "panel/session_events.h"
#include "vornfaderapp/stop_key.h"

namespace {

constexpr int kStateField = 1;

}  // namespace

bool MyFrame::runAction(const std::function<void()>& body) noexcept {
  // The stop key's own thread sends to the drives of the windows as they are now.
  if (!handlerRunning()) stop_key::refreshTargets();
  const HandlerScope running;
  // The poll's readings taken before or during the action show the drive as it was.
  driveReport.actionBeganAt = feedback::now();
  driveReport.actionEndedAt.reset();
  const struct ActionEnds {
    feedback::DriveFeedback& report;
    ~ActionEnds() { report.actionEndedAt = feedback::now(); }
  } actionEnds{driveReport};
  try {
    body();
    drive_state.actionSucceeded();
    showState();
    return true;
  } catch (const drive::StoppedError& error) {
    // The stop's own burst shows its outcome in every window; this action just ends here.
    driveReport.activating = false;
    drive::errorLine(error.what());
  } catch (const std::exception& error) {
    driveReport.activating = false;
    drive::errorLine(error.what());
    // A refusal went to the session as it was decided.
    if (dynamic_cast<const panel::RefusedError*>(&error) == nullptr) {
      const panel::ActionFailure failure = panel::actionFailureOf(error);
      panel::session::failed(ID, panel::actionFailureWord(failure.kind), failure.text);
    }
    try {
      showFailure(error);
    } catch (...) {
    }
  } catch (...) {
    driveReport.activating = false;
    drive::errorLine("unexpected error of unknown type in an event handler");
  }
  return false;
}

void MyFrame::showState() {
  showStatus(homing ? "Home armed" : active ? "Active" : "Idle", "");
}

void MyFrame::showFailure(const std::exception& error) {
  const panel::ActionFailure failure = panel::actionFailureOf(error);
  drive_state.actionFailed(failure, node != nullptr);
  showStatus(panel::actionFailureWord(failure.kind), wxString::FromUTF8(failure.text));
}

void MyFrame::showStatus(const wxString& word, const wxString& detail) {
  frame_statusbar->SetStatusText(word, kStateField);
  shownState_ = word;
  // A window without a drive has no state of its own to show.
  showBadge(driveName(), node == nullptr ? wxString() : word, badgeTone());
  const wxString hint = wxString::FromUTF8(std::string(stop_key::kHint));
  const wxString tip = detail.empty() ? hint : detail + "\n\n" + hint;
  if (statusTip_ == tip) return;
  statusTip_ = tip;
  // A tooltip set makes GTK ask the X server where the pointer is and query the tooltip there
  // at once. With the badge's tooltip up, that query held on to the pointer, so that the next
  // click in the window (on a field, after `[` had changed the state) was lost. The status
  // bar's tooltip is set while the pointer is on the status bar, or once it comes there.
  if (IsShownOnScreen() && frame_statusbar->GetScreenRect().Contains(wxGetMousePosition()))
    showStatusTip();
}

void MyFrame::showStatusTip() {
  if (frame_statusbar->GetToolTipText() != statusTip_) frame_statusbar->SetToolTip(statusTip_);
}

wxString MyFrame::driveName() const {
  return node == nullptr ? wxString("No drive") : wxString::Format("Vorn %d", ID);
}

// On the state the drive object decides for the state field, never on its words.
BadgeTone MyFrame::badgeTone() const {
  switch (panel::toneOf(drive_state, node != nullptr)) {
    case panel::Tone::Alarm:
      return BadgeTone::Alarm;
    case panel::Tone::Warning:
      return BadgeTone::Warning;
    case panel::Tone::Armed:
      return BadgeTone::Armed;
    case panel::Tone::Active:
      return BadgeTone::Active;
    case panel::Tone::Neutral:
      break;
  }
  return BadgeTone::Neutral;
}
