// What the drive itself reports, shown beside what the panel asked for: the actual position in
// field 0, the drive's state in field 1, the detail in the tooltip.
#include <wx/statusbr.h>

#include "drive/console.h"
#include "drive/drive.h"
#include "vornfaderapp/my_frame.h"
#include "vornfaderapp/stop_key.h"

namespace {

constexpr int kPositionField = 0;
constexpr int kStateField = 1;

}  // namespace

void MyFrame::showFeedback() {
  const feedback::PanelMode mode = homing   ? feedback::PanelMode::HomingArmed
                                   : active ? feedback::PanelMode::ProfilePosition
                                            : feedback::PanelMode::None;
  frame_statusbar->SetStatusText(
      wxString::FromUTF8(
          feedback::positionText(driveReport, last_pos, lastTarget, encoderResolution, gearRatio)),
      kPositionField);
  std::string word = feedback::stateWord(driveReport, mode);
  if ((word == "Fault" || word == "Quick stop") && (active || homing)) {
    // The drive no longer does what the panel asked: the next click or `[` activates it again.
    active = false;
    homing = false;
    pos_slider->SetValue(last_pos);
    showIdleLooks();
    word = feedback::stateWord(driveReport, feedback::PanelMode::None);
  }
  std::string detail =
      feedback::detailText(driveReport, homing   ? feedback::PanelMode::HomingArmed
                                        : active ? feedback::PanelMode::ProfilePosition
                                                 : feedback::PanelMode::None);
  std::string shown = word;
  if (driveReport.failureShownAt) {
    // A failed action's word stays while the drive's state is what it was then, for a while.
    const bool fresh = feedback::now() - *driveReport.failureShownAt < feedback::kFailureShownFor;
    if (fresh && (word == driveReport.stateWhenFailed || word.empty())) {
      shown = driveReport.failureWord;
      detail = driveReport.failureText + (detail.empty() ? "" : "\n" + detail);
    } else {
      driveReport.failureShownAt.reset();
    }
  }
  if (shown.empty()) return;  // nothing read yet: the panel's own word stays
  showStatus(wxString::FromUTF8(shown), wxString::FromUTF8(detail));
}

void MyFrame::freshStart() {
  driveReport.activating = true;
  if (!driveReport.breakSeen) return;
  lastTarget = static_cast<double>(drive::readObject(drive(), drive::kPositionFeedback));
  driveReport.position = static_cast<std::int64_t>(lastTarget);
}

void MyFrame::driveRebooted() {
  driveReport.rebooted = true;
  driveReport.breakSeen = true;
  driveReport.statusWord.reset();
  driveReport.errorCode.reset();
  active = false;
  homing = false;
  showIdleLooks();
  showFeedback();
}

void MyFrame::quickStopped(const std::optional<std::string>& failure, bool timedOut) {
  active = false;
  homing = false;
  pos_slider->SetValue(last_pos);
  showIdleLooks();
  driveReport.breakSeen = true;
  if (failure) {
    drive::errorLine(*failure);
    if (timedOut) {
      driveReport.noAnswer = true;
      driveReport.lastTimeout = feedback::now();
    }
    driveReport.failureWord = timedOut ? "No answer" : "Refused";
    driveReport.failureText = *failure;
    driveReport.failureShownAt = feedback::now();
    driveReport.stateWhenFailed = feedback::stateWord(driveReport, feedback::PanelMode::None);
    showStatus(wxString::FromUTF8(driveReport.failureWord), wxString::FromUTF8(*failure));
    return;
  }
  // Until the poll reads what the drive made of it.
  showStatus("Quick stop", "");
}
