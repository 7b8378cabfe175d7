// State button, home button and fader: the only users of the drive's command sequences.
#include "vornfaderapp/my_frame.h"

#include <wx/evtloop.h>

#include <cstdint>
#include <initializer_list>

#include "canopen/cia402.h"
#include "drive/drive.h"
#include "drive/every_drive.h"
#include "drive/program_log.h"
#include "drive/sequences.h"
#include "vornfaderapp/stop_key.h"

namespace {

enum class Looks { Idle, Active, HomingArmed, Homing };

// Background first, label second, so the label is drawn on the new colour.
void showLooks(wxButton& button, Looks looks) {
  switch (looks) {
    case Looks::Idle:
      button.SetBackgroundColour(wxColour(66, 255, 0));
      button.SetLabel("Activate");
      break;
    case Looks::Active:
      button.SetBackgroundColour(wxColour(245, 16, 0));
      button.SetLabel("Idle");
      break;
    // Armed waits for the second home click; running holds the panel until the drive is home.
    // The button is as wide as "Activate"; the status bar says "Home armed".
    case Looks::HomingArmed:
      button.SetBackgroundColour(wxColour(255, 165, 0));
      button.SetLabel("Armed");
      break;
    case Looks::Homing:
      button.SetBackgroundColour(wxColour(255, 165, 0));
      button.SetLabel("Homing...");
      break;
  }
}

// GTK draws at its frame clock's turn of the event loop, which a wait on the GUI thread holds off
// for as long as it lasts: the new looks are drawn now, with only the toolkit's drawing let
// through; the operator's input stays queued for after the handler.
void paintNow(std::initializer_list<wxWindow*> windows) {
  for (wxWindow* window : windows) {
    window->Refresh();
    window->Update();
  }
  wxEventLoopBase* const loop = wxEventLoopBase::GetActive();
  if (loop != nullptr && !loop->IsYielding()) loop->YieldFor(wxEVT_CATEGORY_UI);
}

}  // namespace

void MyFrame::state_click(wxCommandEvent&) {
  if (stop_key::supersedes(*this, active ? "Idle" : "Activate")) return;
  runAction([this] { state_click(); });
}

// The flag changes before any drive traffic: when a sequence fails the flag stays switched, so
// the next click takes the other path.
void MyFrame::state_click() {
  drive::logLine("Event Handler 'state_click'");
  if (!active) {
    freshStart();
    active = true;
    drive::goOpEnabled(drive());
    showLooks(*state_button, Looks::Active);
    drive::setPositionMode(drive());
  } else {
    active = false;
    drive::setIdleMode(drive());
    showLooks(*state_button, Looks::Idle);
  }
}

void MyFrame::home_click(wxCommandEvent&) {
  if (stop_key::supersedes(*this, "home")) return;
  runAction([this] { home_click(); });
}

// First click arms homing, the second runs it and restores the mode that `active` asks for.
void MyFrame::home_click() {
  if (!homing) {
    freshStart();
    homing = true;
    drive::goOpEnabled(drive());
    drive::setHomingMode(drive());
    showLooks(*state_button, Looks::HomingArmed);
    return;
  }
  homing = false;
  try {
    // A state click since arming has put the drive into another mode, where bit 4 would start
    // a set-point instead and its acknowledge would pass for homing attained.
    drive::writeObject(drive(), drive::kSetModeOfOperation, canopen::cia402::kModeHoming);
    // Painted now: the wait for homing holds the GUI thread for as long as the drive homes.
    showLooks(*state_button, Looks::Homing);
    showStatus("Homing...", "");
    paintNow({state_button, frame_statusbar, text_1});
    // The poll's readings shown meanwhile keep saying so.
    driveReport.homingRuns = true;
    const struct HomingEnds {
      bool& runs;
      ~HomingEnds() { runs = false; }
    } homingEnds{driveReport.homingRuns};
    drive::runHoming(drive());
    // The drive stands at its new zero: the next step goes from where it reports it stands,
    // not from the target it had before.
    lastTarget = drive::actualPosition(drive());
  } catch (...) {
    // Homing is neither armed nor running any more: the button names the next state click.
    showLooks(*state_button, active ? Looks::Active : Looks::Idle);
    throw;
  }
  pos_slider->SetValue(0);  // raises no scroll event, so no move goes out
  last_pos = 0;
  // The thumb is drawn at its new place now, not once the drive has settled into its mode.
  pos_slider->Refresh();
  pos_slider->Update();
  if (active) {
    drive::goOpEnabled(drive());
    showLooks(*state_button, Looks::Active);
    drive::setPositionMode(drive());
  } else {
    drive::setIdleMode(drive());
    showLooks(*state_button, Looks::Idle);
  }
}

void MyFrame::slider_changed(wxScrollEvent&) {
  if (stop_key::supersedes(*this, "fader")) {
    pos_slider->SetValue(last_pos);
    return;
  }
  runAction([this] { slider_changed(); });
}

// Relative moves: the difference from the last commanded fader value, in counts, is added to the
// running target. The target keeps its fraction of a count, so many small moves do not drift.
// The fader always shows the target the drive took: a move that fails puts it back.
void MyFrame::slider_changed() {
  if (!active) {
    pos_slider->SetValue(last_pos);
    return;
  }
  new_pos = pos_slider->GetValue();
  const int taken = last_pos;
  const double target = drive_state.targetAfterMove(new_pos);
  last_pos = new_pos;
  try {
    drive::moveToTarget(drive(), target);
  } catch (...) {
    last_pos = taken;
    pos_slider->SetValue(taken);
    throw;
  }
  lastTarget = target;
}

void MyFrame::showIdleLooks() {
  showLooks(*state_button, Looks::Idle);
}

std::string MyFrame::inputName(const std::string& what) const {
  return (ID == 0 ? std::string("the window without a drive") : "node " + std::to_string(ID)) +
         ": " + what;
}
