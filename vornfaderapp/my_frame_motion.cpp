// State button, home button and fader: the only users of the drive's command sequences.
#include "vornfaderapp/my_frame.h"

#include <wx/evtloop.h>

#include <initializer_list>

#if defined(__WXGTK__)
#include <gtk/gtk.h>
#endif

#include "drive/program_log.h"
#include "panel/command_gate.h"
#include "panel/session_events.h"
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

#if defined(__WXGTK__)
// GTK moves the thumb to a click in the trough and drags it from there (as with the middle
// button, or Shift), which the window would take for a drag: only a press on the thumb itself
// may reach the toolkit.
bool pressOnThumb(wxSlider& slider) {
  GtkWidget* const widget = slider.GetHandle();
  if (widget == nullptr || !GTK_IS_RANGE(widget)) return true;
  GdkEvent* const event = gtk_get_current_event();
  if (event == nullptr) return true;
  gdouble rootX = 0;
  gdouble rootY = 0;
  const bool known = gdk_event_get_root_coords(event, &rootX, &rootY) != 0;
  gdk_event_free(event);
  GdkWindow* const window = gtk_widget_get_window(widget);
  if (!known || window == nullptr) return true;
  gint originX = 0;
  gint originY = 0;
  gdk_window_get_origin(window, &originX, &originY);
  GtkAllocation allocation{};
  gtk_widget_get_allocation(widget, &allocation);
  const bool vertical =
      gtk_orientable_get_orientation(GTK_ORIENTABLE(widget)) == GTK_ORIENTATION_VERTICAL;
  const double along = vertical ? rootY - originY - allocation.y : rootX - originX - allocation.x;
  gint start = 0;
  gint end = 0;
  gtk_range_get_slider_range(GTK_RANGE(widget), &start, &end);
  // The range is the thumb's allocation; the theme draws it, and GTK takes presses on it, as
  // far again as its negative margin (Adwaita: 9 px each side).
  constexpr int kThumbMargin = 9;
  return along >= start - kThumbMargin && along < end + kThumbMargin;
}
#endif

}  // namespace

// The fader moves the drive only when dragged by its thumb. The wheel (one notch was a third of
// the range) and a click in the trough (the whole way to the click in one move) end here,
// handled, so the toolkit never acts on them.
void MyFrame::keepFaderToDrags() {
  pos_slider->Bind(wxEVT_MOUSEWHEEL, [this](wxMouseEvent&) {
    drive_state.note("the wheel moves no fader: drag it, or use its keys");
    showPosition();
  });
  const auto press = [this](wxMouseEvent& event) {
#if defined(__WXGTK__)
    if (event.GetEventType() == wxEVT_LEFT_DOWN && !event.ShiftDown() &&
        pressOnThumb(*pos_slider)) {
      pressUnmoved_ = true;
      pressJumped_ = false;
      event.Skip();
      return;
    }
    pos_slider->SetFocus();
#else
    event.Skip();
#endif
  };
  pos_slider->Bind(wxEVT_MOTION, [this](wxMouseEvent& event) {
    pressUnmoved_ = false;
    event.Skip();
  });
  // After the toolkit's own release, which ends the drag with its last events.
  pos_slider->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& event) {
    pressUnmoved_ = false;
    CallAfter([this] { pressJumped_ = false; });
    event.Skip();
  });
  for (const auto& type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_DCLICK, wxEVT_MIDDLE_DOWN,
                           wxEVT_MIDDLE_DCLICK, wxEVT_RIGHT_DOWN, wxEVT_RIGHT_DCLICK})
    pos_slider->Bind(type, press);
}

// The time of each press on the home button, as the X server stamped it: the gate tells the
// two presses of a double-click from two deliberate clicks by it.
void MyFrame::timeHomePresses() {
  const auto homePress = [this](wxMouseEvent& event) {
    homePressedAt_ = static_cast<std::int64_t>(event.GetTimestamp());
    event.Skip();
  };
  home_button->Bind(wxEVT_LEFT_DOWN, homePress);
  home_button->Bind(wxEVT_LEFT_DCLICK, homePress);
}

void MyFrame::state_click(wxCommandEvent&) {
  if (stop_key::supersedes(*this, active ? "Idle" : "Activate")) return;
  runAction([this] { state_click(); });
}

// The button names the mode the drive goes to; an armed homing is disarmed on the way.
void MyFrame::state_click() {
  drive::logLine("Event Handler 'state_click'");
  command({active ? panel::Intent::Kind::Idle : panel::Intent::Kind::Activate});
}

void MyFrame::home_click(wxCommandEvent&) {
  // The press that made this click, if a mouse made it: two presses of a double-click are
  // one click of the operator's, however long the first one's arming held them in the queue.
  const std::optional<std::int64_t> pressedAt = homePressedAt_;
  homePressedAt_.reset();
  if (stop_key::supersedes(*this, "home")) return;
  runAction([this, pressedAt] { homeClick(pressedAt); });
}

void MyFrame::home_click() {
  homeClick(std::nullopt);
}

// First click arms homing, the second runs it and restores the mode that `active` asks for.
void MyFrame::homeClick(std::optional<std::int64_t> pressedAt) {
  panel::Intent intent{panel::Intent::Kind::HomeClick};
  intent.pressedAt = pressedAt;
  command(intent);
}

void MyFrame::slider_changed(wxScrollEvent& event) {
  const wxEventType type = event.GetEventType();
  // Only a drag of the thumb moves the drive, to where the thumb is; a change the toolkit
  // made by itself (a page or a line, the wheel, a value it set) is put back. The drag's
  // release and final change follow its track events.
  // A press that moves the thumb before the pointer has moved jumped it there (a theme whose
  // thumb takes presses further out than the window knows): nothing, until the button is up.
  if (type == wxEVT_SCROLL_THUMBTRACK && pressUnmoved_) pressJumped_ = true;
  const bool drag =
      !pressJumped_ &&
      (type == wxEVT_SCROLL_THUMBTRACK ||
       (dragging_ && (type == wxEVT_SCROLL_THUMBRELEASE || type == wxEVT_SCROLL_CHANGED)));
  if (type == wxEVT_SCROLL_THUMBTRACK) dragging_ = true;
  if (type == wxEVT_SCROLL_CHANGED) dragging_ = false;
  if (!drag || stop_key::supersedes(*this, "fader")) {
    pos_slider->SetValue(last_pos);
    return;
  }
  runAction([this] { slider_changed(); });
}

// The fader's value is where the operator dragged it: one move there, and the fader shows the
// target the drive took (a move refused or failed puts it back).
void MyFrame::slider_changed() {
  command({panel::Intent::Kind::GoTo, static_cast<double>(pos_slider->GetValue())});
}

void MyFrame::command(const panel::Intent& intent) {
  panel::CommandGate::Hooks hooks;
  hooks.homingStarts = [this] {
    // Painted now: the wait for homing holds the GUI thread for as long as the drive homes.
    showLooks(*state_button, Looks::Homing);
    showStatus("Homing...", "");
    paintNow({state_button, frame_statusbar, text_1});
  };
  panel::session::intent(ID, panel::intentText(intent));
  panel::Decision decision;
  try {
    decision = gate.carryOut(intent, drive(), hooks);
  } catch (...) {
    showMode();
    throw;
  }
  showMode();
  if (decision.refusal) {
    // An idle fader is held where it is, as it always was: nothing to report.
    if (*decision.refusal == panel::Refusal::NotActive && intent.kind == panel::Intent::Kind::GoTo)
      return;
    panel::session::refused(ID, panel::refusalText(*decision.refusal));
    throw panel::RefusedError(*decision.refusal, inputName(panel::refusalText(*decision.refusal)));
  }
  const bool step =
      intent.kind == panel::Intent::Kind::StepUp || intent.kind == panel::Intent::Kind::StepDown;
  if (step && decision.transfers.empty()) drive_state.note("at the limit: nothing sent");
}

// The fader shows the target and the button the mode: after every intent, whatever became of
// it. The thumb is drawn at its new place now, not once a later wait has ended.
void MyFrame::showMode() {
  if (pos_slider->GetValue() != last_pos) {
    pos_slider->SetValue(last_pos);  // raises no scroll event, so no move goes out
    pos_slider->Refresh();
    pos_slider->Update();
  }
  showLooks(*state_button, drive_state.homingLeftRunning ? Looks::Homing
                           : homing                      ? Looks::HomingArmed
                           : active                      ? Looks::Active
                                                         : Looks::Idle);
}

void MyFrame::showIdleLooks() {
  showLooks(*state_button, Looks::Idle);
}

std::string MyFrame::inputName(const std::string& what) const {
  return (ID == 0 ? std::string("the window without a drive") : "node " + std::to_string(ID)) +
         ": " + what;
}
