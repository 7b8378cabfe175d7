/*
 * Turns one drive's feedback into the panel's text: a short state word, a position in degrees and
 * a multi-line detail. powerOf sorts the status word into a few power classes by the text
 * canopen::driveStateText gives. stateWord checks the no-answer and reboot flags first, then that
 * class, and consults the panel's mode only when the drive is enabled. detailText reuses
 * stateWord's result to choose its closing advice line. now() reads a clock that tests can replace
 * through setNow.
 */
#include "vornfaderapp/drive_feedback.h"

#include <cmath>
#include <cstdio>

#include "canopen/cia402.h"
#include "canopen/cia402_text.h"

namespace feedback {

namespace {

namespace cia402 = canopen::cia402;

// Gives the CiA 402 mode number for a panel mode; nullopt only for a value outside the
// enumerators.
std::optional<std::int8_t> modeValue(PanelMode mode) {
  switch (mode) {
    case PanelMode::None:
      return cia402::kModeNone;
    case PanelMode::ProfilePosition:
      return cia402::kModeProfilePosition;
    case PanelMode::HomingArmed:
      return cia402::kModeHoming;
  }
  return std::nullopt;
}

enum class Power { Disabled, Enabled, QuickStop, Fault, Unknown };

// Compares driveStateText's wording, so any state text not named here counts as Disabled.
Power powerOf(std::uint16_t sw) {
  const std::string_view state = canopen::driveStateText(sw);
  if (state == "Operation enabled") return Power::Enabled;
  if (state == "Quick stop active") return Power::QuickStop;
  if (state == "Fault" || state == "Fault reaction active") return Power::Fault;
  if (state == "no CiA 402 state") return Power::Unknown;
  return Power::Disabled;
}

// A function-local static that stays empty until setNow supplies a clock; while it is empty, now()
// reads Clock::now().
std::function<Clock::time_point()>& testClock() {
  static std::function<Clock::time_point()> clock;
  return clock;
}

}  // namespace

Clock::time_point now() {
  return testClock() ? testClock()() : Clock::now();
}

void setNow(std::function<Clock::time_point()> clock) {
  testClock() = std::move(clock);
}

std::string stateWord(const DriveFeedback& feedback, PanelMode mode) {
  // Order matters: noAnswer wins over rebooted, and both win over the status word; with no status
  // word the result is empty.
  if (feedback.noAnswer) return "No answer";
  if (feedback.rebooted) return "Rebooted";
  if (!feedback.statusWord) return "";
  const std::uint16_t sw = *feedback.statusWord;
  switch (powerOf(sw)) {
    case Power::Fault:
      return "Fault";
    case Power::QuickStop:
      return "Quick stop";
    case Power::Disabled:
      return "Disabled";
    case Power::Unknown:
      return "Error";
    case Power::Enabled:
      break;
  }
  switch (mode) {
    case PanelMode::HomingArmed:
      return "Home armed";
    case PanelMode::ProfilePosition:
      return (sw & cia402::kSwFollowingError) != 0 ? "Follow error" : "Active";
    case PanelMode::None:
      break;
  }
  return "Idle";
}

std::string positionText(const DriveFeedback& feedback, int lastPos, double lastTarget,
                         int countsPerTurn, double gearRatio) {
  // Example: 4096 counts per turn with a gear ratio of 10 gives 40960 / 360 ≈ 113.78 counts per
  // degree. A zero, negative, NaN or infinite result shows a dash instead.
  const double countsPerDegree = countsPerTurn * gearRatio / 360.0;
  if (!feedback.position || !(countsPerDegree > 0) || !std::isfinite(countsPerDegree))
    return "\u2013";
  // The angle is relative to the last commanded one: with lastPos 90, lastTarget 0, position 1138
  // and 113.78 counts per degree, this gives 90 + 10.0 = 100.0°.
  const double degrees =
      lastPos + (static_cast<double>(*feedback.position) - lastTarget) / countsPerDegree;
  if (!std::isfinite(degrees)) return "\u2013";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f\u00B0", degrees);
  // "-0.0" reads as a fault where there is none.
  if (std::string_view(text).starts_with("-0.0\u00B0")) return "0.0\u00B0";
  return text;
}

std::string detailText(const DriveFeedback& feedback, PanelMode mode) {
  std::string text;
  const auto line = [&](const std::string& s) {
    if (!text.empty()) text += '\n';
    text += s;
  };
  if (feedback.noAnswer) line("The drive does not answer: power, cable, node ID.");
  if (feedback.rebooted) line("The drive started again (boot-up): it lost its mode and position.");
  // Computed once, for the status-bit text and for the mode line.
  const std::optional<std::int8_t> modeNumber = modeValue(mode);
  if (feedback.statusWord) {
    char hex[8];
    // Eight bytes fit "0x", four hex digits and the terminator, which is all a 16-bit word needs.
    std::snprintf(hex, sizeof hex, "0x%04X", *feedback.statusWord);
    line("StatusWord " + std::string(hex) + ": " +
         std::string(canopen::driveStateText(*feedback.statusWord)) + "; " +
         canopen::statusBitsText(*feedback.statusWord, modeNumber));
  }
  if (modeNumber) line("Mode set by the panel: " + canopen::modeOfOperationText(*modeNumber));
  if (feedback.errorCode) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04X", *feedback.errorCode);
    line("Error code " + std::string(hex) + ": " + canopen::errorCodeText(*feedback.errorCode));
  }
  if (feedback.emergency) line("Last emergency: " + canopen::emergencyText(*feedback.emergency));

  // The advice is keyed on stateWord's exact strings, so renaming a word there drops its advice
  // here.
  const std::string word = stateWord(feedback, mode);
  if (word == "Fault" || word == "Follow error")
    line("Activate resets the fault.");
  else if (word == "Quick stop")
    line("Activate brings the drive back.");
  else if (word == "Rebooted")
    line("Activate sets it up again from where it stands.");
  else if (word == "No answer")
    line("It is asked once a second; it recovers by itself.");
  return text;
}

}  // namespace feedback
