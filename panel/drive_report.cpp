/*
 * Turns a DriveFeedback and the mode the panel put the drive in into what the state field,
 * position field and tooltip show. shownState ranks what is known: silence first, then a reboot,
 * then nothing read yet, then the power state decoded from the StatusWord, and only for an enabled
 * drive the panel's own mode. stateWord, stateText and detailText all go through that one ranking,
 * so the word, its code and the closing hint never disagree. now and setNow share one replaceable
 * clock; everything else is pure.
 */
#include "panel/drive_report.h"

#include <cmath>
#include <cstdio>
#include <string_view>

#include "canopen/cia402.h"
#include "canopen/cia402_state.h"
#include "canopen/cia402_text.h"

namespace feedback {

namespace {

namespace cia402 = canopen::cia402;

// Gives the CiA 402 mode-of-operation number that lets detailText name the mode and decode the
// mode-dependent StatusWord bits; HomingArmed and Homing both stand for homing mode. The trailing
// nullopt only covers a value outside the enumerators.
std::optional<std::int8_t> modeValue(PanelMode mode) {
  switch (mode) {
    case PanelMode::None:
      return cia402::kModeNone;
    case PanelMode::ProfilePosition:
      return cia402::kModeProfilePosition;
    case PanelMode::HomingArmed:
    case PanelMode::Homing:
      return cia402::kModeHoming;
  }
  return std::nullopt;
}

enum class Power { Disabled, Enabled, QuickStop, Fault, Unknown };

// Any decoded state other than operation enabled, quick stop active or a fault falls to Disabled;
// NoState, a word that codes no state, becomes Unknown.
Power powerOf(std::uint16_t sw) {
  using cia402::DriveState;
  const DriveState state = cia402::driveStateOf(sw);
  if (state == DriveState::OperationEnabled) return Power::Enabled;
  if (state == DriveState::QuickStopActive) return Power::QuickStop;
  if (cia402::isFault(state)) return Power::Fault;
  if (state == DriveState::NoState) return Power::Unknown;
  return Power::Disabled;
}

// A function-local static exists before its first use, whatever the order of static
// initialization; while it stays empty, the real clock is used.
std::function<Clock::time_point()>& testClock() {
  static std::function<Clock::time_point()> clock;
  return clock;
}

}  // namespace

// An empty function converts to false, so setNow with an empty function restores steady_clock.
Clock::time_point now() {
  return testClock() ? testClock()() : Clock::now();
}

void setNow(std::function<Clock::time_point()> clock) {
  testClock() = std::move(clock);
}

// Example: StatusWord in operation enabled with the following-error bit set gives FollowError in
// ProfilePosition, Homing in Homing, and Idle in None; the same word with noAnswer set gives
// NoAnswer.
ShownState shownState(const DriveFeedback& feedback, PanelMode mode) {
  if (feedback.noAnswer) return ShownState::NoAnswer;
  if (feedback.rebooted) return ShownState::Rebooted;
  if (!feedback.statusWord) return ShownState::Nothing;
  const std::uint16_t sw = *feedback.statusWord;
  switch (powerOf(sw)) {
    case Power::Fault:
      return ShownState::Fault;
    case Power::QuickStop:
      return ShownState::QuickStop;
    case Power::Disabled:
      return ShownState::Disabled;
    case Power::Unknown:
      return ShownState::Error;
    case Power::Enabled:
      break;
  }
  switch (mode) {
    case PanelMode::HomingArmed:
      return ShownState::HomeArmed;
    case PanelMode::Homing:
      return ShownState::Homing;
    case PanelMode::ProfilePosition:
      // The following-error bit counts only in profile position mode; in the homing modes the
      // panel's mode alone decides.
      return (sw & cia402::kSwFollowingError) != 0 ? ShownState::FollowError : ShownState::Active;
    case PanelMode::None:
      break;
  }
  return ShownState::Idle;
}

std::string stateWord(ShownState state) {
  switch (state) {
    case ShownState::Nothing:
      return "";
    case ShownState::NoAnswer:
      return "No answer";
    case ShownState::Rebooted:
      return "Rebooted";
    case ShownState::Fault:
      return "Fault";
    case ShownState::QuickStop:
      return "Quick stop";
    case ShownState::Disabled:
      return "Disabled";
    case ShownState::Error:
      return "Error";
    case ShownState::HomeArmed:
      return "Home armed";
    case ShownState::Homing:
      return "Homing...";
    case ShownState::FollowError:
      return "Follow error";
    case ShownState::Active:
      return "Active";
    case ShownState::Idle:
      return "Idle";
  }
  return "";
}

std::string stateWord(const DriveFeedback& feedback, PanelMode mode) {
  return stateWord(shownState(feedback, mode));
}

namespace {

// Writes the word, then the code as four uppercase hex digits: ("Fault", 0x8611) gives "Fault
// 8611"; the 24-byte buffer holds the short words passed here.
std::string withCode(std::string_view word, std::uint16_t code) {
  char text[24];
  std::snprintf(text, sizeof text, "%.*s %04X", static_cast<int>(word.size()), word.data(), code);
  return text;
}

}  // namespace

// Example: Fault with 0x603F read as 0x8611 gives "Fault 8611", and the emergency's code is used
// only while 0x603F is unknown; Active with a standing emergency 0x8611 gives "EMCY 8611".
// NoAnswer, Rebooted, QuickStop, Error and Nothing keep their plain word.
std::string stateText(const DriveFeedback& feedback, PanelMode mode) {
  const ShownState state = shownState(feedback, mode);
  const std::optional<std::uint16_t> emergencyCode =
      feedback.emergency ? std::optional<std::uint16_t>(feedback.emergency->code) : std::nullopt;
  switch (state) {
    case ShownState::Fault:
      if (feedback.errorCode) return withCode("Fault", *feedback.errorCode);
      if (emergencyCode) return withCode("Fault", *emergencyCode);
      break;
    case ShownState::Disabled:
    case ShownState::HomeArmed:
    case ShownState::Homing:
    case ShownState::Active:
    case ShownState::Idle:
    case ShownState::FollowError:
      // The drive says what went wrong; the state word alone would read as all being well.
      if (emergencyCode) return withCode("EMCY", *emergencyCode);
      break;
    default:
      break;
  }
  return stateWord(state);
}

std::string positionText(const DriveFeedback& feedback, int lastPos, double lastTarget,
                         int countsPerTurn, double gearRatio) {
  // Example: 4096 counts per turn at gear ratio 10 gives about 113.78 counts per degree; with
  // lastPos 30, lastTarget 10000 and position 11138, the shown value is 30 + 1138 / 113.78, about
  // 40.0°.
  const double countsPerDegree = countsPerTurn * gearRatio / 360.0;
  // A negative ratio turns the scale round; only no ratio at all has no scale.
  if (!feedback.position || countsPerDegree == 0 || !std::isfinite(countsPerDegree))
    return "\u2013";
  const double degrees =
      lastPos + (static_cast<double>(*feedback.position) - lastTarget) / countsPerDegree;
  // A very small but nonzero scale can still make the quotient overflow to infinity.
  if (!std::isfinite(degrees)) return "\u2013";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f\u00B0", degrees);
  // "-0.0" reads as a fault where there is none.
  if (std::string_view(text).starts_with("-0.0\u00B0")) return "0.0\u00B0";
  return text;
}

// Adds one line per fact that is known, joined by newlines with none trailing; when nothing is
// known, the result is empty.
std::string detailText(const DriveFeedback& feedback, PanelMode mode) {
  std::string text;
  const auto line = [&](const std::string& s) {
    if (!text.empty()) text += '\n';
    text += s;
  };
  if (feedback.noAnswer) line("The drive does not answer: power, cable, node ID.");
  if (feedback.rebooted) line("The drive started again (boot-up): it lost its mode and position.");
  const std::optional<std::int8_t> modeNumber = modeValue(mode);
  if (feedback.statusWord) {
    char hex[8];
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

  // The closing hint follows the same ranking as the state field, so it always matches the word
  // shown.
  switch (shownState(feedback, mode)) {
    case ShownState::Fault:
    case ShownState::FollowError:
      line("Activate resets the fault.");
      break;
    case ShownState::QuickStop:
      line("Activate brings the drive back.");
      break;
    case ShownState::Rebooted:
      line("Activate sets it up again from where it stands.");
      break;
    case ShownState::NoAnswer:
      line("It is asked once a second; it recovers by itself.");
      break;
    default:
      break;
  }
  return text;
}

}  // namespace feedback
