// Entry fields for the fader's limits, the drive's maximum torque and the gear ratio, and the
// support link behind the logo.
#include <wx/log.h>
#include <wx/utils.h>

#include <cstdint>
#include <limits>
#include <string>

#include "drive/console.h"
#include "drive/drive.h"
#include "vornfaderapp/field_parsing.h"
#include "vornfaderapp/message_dialog.h"
#include "vornfaderapp/my_frame.h"
#include "vornfaderapp/support_page.h"

namespace {

int parseLimit(const wxTextCtrl& field, std::string_view what) {
  return static_cast<int>(fields::parseWholeNumber(field.GetValue().utf8_string(), what,
                                                   std::numeric_limits<int>::min(),
                                                   std::numeric_limits<int>::max()));
}

void show(wxTextCtrl& field, const std::string& text) {
  field.ChangeValue(wxString::FromUTF8(text));
}

// The toolkit's fader needs its minimum below its maximum: GTK refuses a reversed range with a
// critical warning and makes an empty one one wide. Until the user has set a sound pair, the
// fader keeps the range it has and says so.
void applyRange(wxSlider& fader, int minimum, int maximum) {
  if (minimum < maximum) {
    fader.SetRange(minimum, maximum);
    return;
  }
  drive::errorLine("fader limits: lower limit " + fields::degreesText(minimum) +
                   " is not below upper limit " + fields::degreesText(maximum) +
                   "; the fader keeps its range " + fields::degreesText(fader.GetMin()) + " to " +
                   fields::degreesText(fader.GetMax()));
}

}  // namespace

void MyFrame::set_max_pos(wxCommandEvent&) {
  if (runAction([this] { set_max_pos(); })) focusFader();
}

void MyFrame::set_max_pos() {
  drive::logLine("Event Handler 'set_max_pos'");
  slider_max = parseLimit(*max_pos, "upper limit");
  applyRange(*pos_slider, slider_min, slider_max);
  show(*max_pos, fields::degreesText(slider_max));
}

void MyFrame::set_min_pos(wxCommandEvent&) {
  if (runAction([this] { set_min_pos(); })) focusFader();
}

void MyFrame::set_min_pos() {
  drive::logLine("Event Handler 'set_min_pos'");
  slider_min = parseLimit(*min_pos, "lower limit");
  applyRange(*pos_slider, slider_min, slider_max);
  show(*min_pos, fields::degreesText(slider_min));
}

void MyFrame::set_max_trq(wxCommandEvent&) {
  if (runAction([this] { set_max_trq(); })) focusFader();
}

// The ceiling is the rated torque read when the window took its drive, so a torque once lowered
// can be raised again up to it. No lower bound here: the object's type decides what it takes.
void MyFrame::set_max_trq() {
  drive::logLine("Event Handler 'max torque changed'");
  max_trq_value = fields::parseWholeNumber(max_trq->GetValue().utf8_string(), "maximum torque",
                                           std::numeric_limits<std::int64_t>::min(),
                                           std::numeric_limits<std::int64_t>::max());
  if (max_trq_value > max_trq_config) {
    drive::logLine("Max Torque Value Exceeded!");
    showMessage("Max Torque Value Exceeded!");
    max_trq_value = max_trq_config;
    show(*max_trq, fields::torqueText(max_trq_value));
    return;
  }
  drive::writeObject(drive(), drive::kRatedTorque, max_trq_value);
  show(*max_trq, fields::torqueText(max_trq_value));
}

void MyFrame::set_gear_ratio(wxCommandEvent&) {
  if (runAction([this] { set_gear_ratio(); })) focusFader();
}

// Applies from the next fader move on; zero and negative ratios are the user's choice.
void MyFrame::set_gear_ratio() {
  gearRatio = fields::parseRealNumber(gear_ratio_input->GetValue().utf8_string(), "gear ratio");
  show(*gear_ratio_input, fields::ratioText(gearRatio));
}

void MyFrame::logo_click(wxCommandEvent&) {
  runAction([this] { logo_click(); });
}

void MyFrame::logo_click() {
  drive::logLine("Event Handler 'logo_click'");
  {
    // A missing browser is no error of the panel's: nothing but the two lines is logged.
    wxLogNull quiet;
    wxLaunchDefaultBrowser(supportPageAddress);
  }
  drive::logLine("Opening support site...");
  // For a machine without a browser: the address, to open by hand elsewhere.
  drive::errorLine(std::string("support page: ") + supportPageAddress);
}
