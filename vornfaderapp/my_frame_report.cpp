// What the drive itself reports, shown beside what the panel asked for: the actual position in
// field 0, the drive's state in field 1, the detail in the tooltip. The drive object decides;
// the window shows.
#include "vornfaderapp/my_frame.h"

#include <wx/statusbr.h>

#include "drive/every_drive.h"
#include "drive/program_log.h"
#include "panel/drive_view.h"

namespace {

constexpr int kPositionField = 0;

}  // namespace

void MyFrame::showFeedback() {
  if (drive_state.idleOnBreak()) {
    pos_slider->SetValue(last_pos);
    showIdleLooks();
  }
  const panel::DriveView view = panel::viewOf(drive_state);
  showPosition(view.position);
  if (view.state)
    showStatus(wxString::FromUTF8(view.state->word), wxString::FromUTF8(view.state->detail));
}

void MyFrame::showPosition() {
  showPosition(panel::viewOf(drive_state).position);
}

void MyFrame::showPosition(const std::string& text) {
  const wxString shown = wxString::FromUTF8(text);
  if (frame_statusbar->GetStatusText(kPositionField) != shown)
    frame_statusbar->SetStatusText(shown, kPositionField);
}

void MyFrame::freshStart() {
  if (!drive_state.startActivation()) return;
  drive_state.startFrom(drive::actualPosition(drive()), slider_min, slider_max);
  pos_slider->SetValue(last_pos);  // raises no scroll event, so no move goes out
}

void MyFrame::driveRebooted() {
  drive_state.rebooted();
  showIdleLooks();
  showFeedback();
  // Once the poll's turn is over: a reboot puts the drive's torque back at its rating.
  CallAfter([this] { rereadTorque(); });
}

void MyFrame::quickStopped(const std::optional<std::string>& failure, bool timedOut) {
  drive_state.quickStopped(failure, timedOut);
  pos_slider->SetValue(last_pos);
  showIdleLooks();
  if (failure) {
    drive::errorLine(*failure);
    showStatus(wxString::FromUTF8(driveReport.failureWord), wxString::FromUTF8(*failure));
    return;
  }
  // Until the poll reads what the drive made of it: a quick stop at once, in its colour.
  driveReport.quickStopSentAt = feedback::now();
  showStatus("Quick stop", "");
}
