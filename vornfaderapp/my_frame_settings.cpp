// Entry fields for the fader's limits, the drive's maximum torque and the gear ratio, and the
// support link behind the logo.
#include "vornfaderapp/my_frame.h"

#include <wx/log.h>
#include <wx/utils.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "drive/drive.h"
#include "drive/program_log.h"
#include "panel/field_parsing.h"
#include "vornfaderapp/message_dialog.h"
#include "vornfaderapp/support_page.h"

namespace {

constexpr std::string_view kDegreeSign = "\u00B0";

int parseLimit(const wxTextCtrl& field, std::string_view what) {
  const std::string typed = field.GetValue().utf8_string();
  return static_cast<int>(fields::parseWholeNumber(fields::withoutUnit(typed, {kDegreeSign}), what,
                                                   std::numeric_limits<int>::min(),
                                                   std::numeric_limits<int>::max()));
}

void show(wxTextCtrl& field, const std::string& text) {
  field.ChangeValue(wxString::FromUTF8(text));
}

}  // namespace

void MyFrame::enterField(wxTextCtrl& field, const std::function<void()>& apply,
                         const std::function<std::string()>& inEffect) {
  std::optional<std::string> refused;  // by the panel itself: a parse or a range
  enteringField_ = true;
  const bool applied = runAction([&] {
    try {
      apply();
    } catch (const std::invalid_argument& error) {
      refused = error.what();
      throw;
    } catch (const std::out_of_range& error) {
      refused = error.what();
      throw;
    }
  });
  enteringField_ = false;
  if (applied) {
    focusFader();
    return;
  }
  // The field shows what applies, not what was refused; the reason is in the status bar.
  show(field, inEffect());
  if (refused) {
    drive_state.entryRefused(*refused);
    showFeedback();
  }
}

// Bound to the window's own method, so the destructor can take it back before the toolkit
// destroys the fields (a focused field loses its focus on the way).
void MyFrame::bindFieldsLeft() {
  for (wxTextCtrl* field : {max_pos, min_pos, max_trq, gear_ratio_input})
    field->Bind(wxEVT_KILL_FOCUS, &MyFrame::onFieldLeft, this);
}

void MyFrame::unbindFieldsLeft() {
  for (wxTextCtrl* field : {max_pos, min_pos, max_trq, gear_ratio_input})
    field->Unbind(wxEVT_KILL_FOCUS, &MyFrame::onFieldLeft, this);
}

void MyFrame::onFieldLeft(wxFocusEvent& event) {
  event.Skip();
  const wxObject* left = event.GetEventObject();
  if (left == max_pos) {
    fieldLeft(*max_pos, "upper limit", [this] { return fields::degreesText(slider_max); });
  } else if (left == min_pos) {
    fieldLeft(*min_pos, "lower limit", [this] { return fields::degreesText(slider_min); });
  } else if (left == max_trq) {
    fieldLeft(*max_trq, "maximum torque", [this] {
      return node == nullptr ? std::string() : fields::torqueText(max_trq_value);
    });
  } else if (left == gear_ratio_input) {
    fieldLeft(*gear_ratio_input, "gear ratio", [this] { return fields::ratioText(gearRatio); });
  }
}

// Typing alone changes nothing: a field left without Enter would show a value that is not in
// effect, and the next look at it would mislead.
void MyFrame::fieldLeft(wxTextCtrl& field, const std::string& what,
                        const std::function<std::string()>& inEffect) {
  if (enteringField_) return;  // the Enter's own dialog took the focus
  const std::string effect = inEffect();
  if (field.GetValue().utf8_string() == effect) return;
  show(field, effect);
  drive_state.note(what + " not applied: press Enter");
  showPosition();
}

void MyFrame::set_max_pos(wxCommandEvent&) {
  enterField(
      *max_pos, [this] { set_max_pos(); }, [this] { return fields::degreesText(slider_max); });
}

// The gate's reason with the figures that it is about.
void MyFrame::applyLimit(bool upper, int wanted) {
  const panel::Intent intent{
      upper ? panel::Intent::Kind::SetUpperLimit : panel::Intent::Kind::SetLowerLimit,
      static_cast<double>(wanted)};
  const std::optional<panel::Refusal> refusal = gate.decide(intent).refusal;
  if (refusal) {
    const std::string what = upper ? "upper limit" : "lower limit";
    const int minimum = upper ? slider_min : wanted;
    const int maximum = upper ? wanted : slider_max;
    const std::string range =
        fields::degreesText(minimum) + "\u2026" + fields::degreesText(maximum);
    switch (*refusal) {
      case panel::Refusal::LimitsReversed:
        throw panel::RefusedError(*refusal, what + ": lower limit " + fields::degreesText(minimum) +
                                                " is not below upper limit " +
                                                fields::degreesText(maximum) +
                                                "; the limits stay as they were");
      case panel::Refusal::TargetOutsideLimits:
        throw panel::RefusedError(*refusal, what + ": target " + fields::degreesText(last_pos) +
                                                " lies outside " + range + "; move inside first");
      case panel::Refusal::ZeroOutsideLimits:
        throw panel::RefusedError(
            *refusal, what + ": homing is armed and ends at 0\u00B0, " + "outside " + range);
      default:
        break;
    }
  }
  command(intent);
}

void MyFrame::set_max_pos() {
  drive::logLine("Event Handler 'set_max_pos'");
  const int wanted = parseLimit(*max_pos, "upper limit");
  applyLimit(true, wanted);
  pos_slider->SetRange(slider_min, slider_max);
  show(*max_pos, fields::degreesText(slider_max));
}

void MyFrame::set_min_pos(wxCommandEvent&) {
  enterField(
      *min_pos, [this] { set_min_pos(); }, [this] { return fields::degreesText(slider_min); });
}

void MyFrame::set_min_pos() {
  drive::logLine("Event Handler 'set_min_pos'");
  const int wanted = parseLimit(*min_pos, "lower limit");
  applyLimit(false, wanted);
  pos_slider->SetRange(slider_min, slider_max);
  show(*min_pos, fields::degreesText(slider_min));
}

void MyFrame::set_max_trq(wxCommandEvent&) {
  enterField(
      *max_trq, [this] { set_max_trq(); }, [this] { return fields::torqueText(max_trq_value); });
}

// The ceiling is the rated torque read when the window took its drive, so a torque once lowered
// can be raised again up to it. No lower bound here: the object's type decides what it takes.
// The field shows the torque the drive holds, also after a value above the ceiling.
void MyFrame::set_max_trq() {
  drive::logLine("Event Handler 'max torque changed'");
  const std::string typed = max_trq->GetValue().utf8_string();
  const std::string_view number = fields::withoutUnit(typed, {"mNm"});
  const std::int64_t wanted =
      fields::parseWholeNumber(number, "maximum torque", std::numeric_limits<std::int64_t>::min(),
                               std::numeric_limits<std::int64_t>::max());
  const panel::Intent intent{panel::Intent::Kind::SetTorque, static_cast<double>(wanted)};
  if (gate.decide(intent).refusal == panel::Refusal::TorqueAboveRating) {
    drive::logLine("Max Torque Value Exceeded!");
    showMessage("Max Torque Value Exceeded!");
    show(*max_trq, fields::torqueText(max_trq_value));
    return;
  }
  // The field's own display (the torque in effect with its unit) applies again without a write.
  const bool ownDisplay = number.size() != typed.size() && wanted == max_trq_value;
  if (!ownDisplay) command(intent);
  show(*max_trq, fields::torqueText(max_trq_value));
}

void MyFrame::rereadTorque() {
  if (node == nullptr) return;
  if (handlerRunning()) {
    CallAfter([this] { rereadTorque(); });
    return;
  }
  const std::int64_t before = max_trq_value;
  try {
    const HandlerScope running;
    command({panel::Intent::Kind::ReadTorque});
  } catch (const std::exception& error) {
    // The field keeps what it showed; the poll reports the drive's state.
    drive::errorLine(inputName("torque not read again after the reboot: ") + error.what());
    return;
  }
  show(*max_trq, fields::torqueText(max_trq_value));
  if (max_trq_value != before) {
    drive_state.note("torque " + fields::torqueText(max_trq_value) + " again after the reboot");
    showPosition();
  }
}

void MyFrame::set_gear_ratio(wxCommandEvent&) {
  enterField(
      *gear_ratio_input, [this] { set_gear_ratio(); },
      [this] { return fields::ratioText(gearRatio); });
}

// The drive's target stays where it is; the fader shows it in degrees of the new ratio.
void MyFrame::set_gear_ratio() {
  const std::string typed = gear_ratio_input->GetValue().utf8_string();
  const double wanted =
      fields::parseRealNumber(fields::withoutUnit(typed, {":", "1"}), "gear ratio");
  command({panel::Intent::Kind::SetGearRatio, wanted});
  show(*gear_ratio_input, fields::ratioText(gearRatio));
  if (gate.lastReexpressed) {
    drive_state.note("target reads " + fields::degreesText(gate.lastReexpressed->second) + " at " +
                     fields::ratioText(gearRatio));
    showPosition();
  }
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
