#include "panel/panel_drive.h"

#include <algorithm>
#include <cmath>

#include "canopen/cia402.h"
#include "canopen/cia402_state.h"

namespace panel {

namespace {

namespace cia402 = canopen::cia402;

bool inFault(std::uint16_t sw) {
  return (sw & cia402::kSwFault) != 0;
}

}  // namespace

feedback::PanelMode PanelDrive::mode() const {
  return homingLeftRunning ? feedback::PanelMode::Homing
         : homing          ? feedback::PanelMode::HomingArmed
         : active          ? feedback::PanelMode::ProfilePosition
                           : feedback::PanelMode::None;
}

double PanelDrive::targetAfterMove(int faderValue) const {
  const std::int64_t difference = std::int64_t{faderValue} - last_pos;
  return lastTarget + static_cast<double>(difference) / 360.0 * encoderResolution * gearRatio;
}

bool PanelDrive::startActivation() {
  report.activating = true;
  return report.breakSeen;
}

void PanelDrive::startFrom(double actualPosition, int faderMin, int faderMax) {
  report.position = static_cast<std::int64_t>(actualPosition);
  const double perDegree = encoderResolution * gearRatio / 360.0;
  const double degrees = last_pos + (actualPosition - lastTarget) / perDegree;
  if (!std::isfinite(degrees) || perDegree == 0) {
    lastTarget = actualPosition;  // no scale to keep
    return;
  }
  const double nearest = std::round(degrees);
  if (nearest < faderMin || nearest > faderMax) {
    last_pos = nearest < faderMin ? faderMin : faderMax;
    lastTarget = actualPosition;
    return;
  }
  last_pos = static_cast<int>(nearest);
  // The fraction of a degree that the drive stands off the whole degree stays in the target, so
  // the steps land on the scale's degrees.
  lastTarget = actualPosition - (degrees - nearest) * perDegree;
}

void PanelDrive::actionSucceeded() {
  if (report.activating) {
    report.rebooted = false;
    report.emergency.reset();
    report.breakSeen = false;
    // What was read before belongs to the drive's state before the activation.
    report.statusWord.reset();
    report.errorCode.reset();
  }
  report.activating = false;
  report.noAnswer = false;
  report.failureShownAt.reset();
  report.failureHolds = false;
}

void PanelDrive::actionFailed(const std::string& word, const std::string& text, bool timedOut,
                              bool silent) {
  report.stateWhenFailed = feedback::shownState(report, mode());
  if (timedOut) {
    // A move cut short may have been taken by the drive or not: the next activation asks.
    report.breakSeen = true;
    // The drive fell silent, as against a handshake that it answered but never completed.
    if (silent) {
      report.noAnswer = true;
      report.lastTimeout = feedback::now();
      report.stateWhenFailed = feedback::ShownState::NoAnswer;
    }
  }
  report.failureWord = word;
  report.failureText = text;
  report.failureShownAt = feedback::now();
  report.failureHolds = false;
}

void PanelDrive::actionFailed(const ActionFailure& failure, bool bound) {
  actionFailed(actionFailureWord(failure.kind), failure.text, bound && failure.timedOut(),
               failure.silent());
}

void PanelDrive::entryRefused(const std::string& reason) {
  report.failureWord = "Refused";
  report.failureText = reason;
  report.failureShownAt = feedback::now();
  report.failureHolds = true;
  report.stateWhenFailed.reset();
  note(reason);
}

void PanelDrive::note(const std::string& text) {
  report.note = text;
  report.noteShownAt = feedback::now();
}

std::string PanelDrive::positionShown() const {
  if (report.noteShownAt && feedback::now() - *report.noteShownAt < feedback::kFailureShownFor)
    return report.note;
  return feedback::positionText(report, last_pos, lastTarget, encoderResolution, gearRatio);
}

NextRead PanelDrive::statusWordRead(std::uint16_t statusWord, bool hasErrorCode) {
  const bool fault = inFault(statusWord);
  if (!fault) report.errorCode.reset();
  const bool enteredFault = fault && !report.errorCode;
  if (fault || cia402::driveStateOf(statusWord) == cia402::DriveState::QuickStopActive)
    report.breakSeen = true;
  report.statusWord = statusWord;
  return enteredFault && hasErrorCode ? NextRead::ErrorCode : NextRead::PositionFeedback;
}

void PanelDrive::positionRead(std::int64_t position) {
  report.position = position;
}

void PanelDrive::errorCodeRead(std::uint16_t code) {
  report.errorCode = code;
}

void PanelDrive::answered() {
  if (report.noAnswer) report.lastTimeout.reset();
  report.noAnswer = false;
}

bool PanelDrive::fellSilent(feedback::Clock::time_point now) {
  const bool news = !report.noAnswer;
  // The poll asks it once a second only, and the next activation starts from where the drive
  // stands.
  report.noAnswer = true;
  report.breakSeen = true;
  report.lastTimeout = now;
  return news;
}

bool PanelDrive::resting(feedback::Clock::time_point now,
                         feedback::Clock::duration silentPeriod) const {
  return report.noAnswer && report.lastTimeout && now - *report.lastTimeout < silentPeriod;
}

void PanelDrive::emergencyHeard(const canopen::Emergency& emergency) {
  if (emergency.resetsErrors())
    report.emergency.reset();
  else
    report.emergency = emergency;
}

void PanelDrive::rebooted() {
  report.rebooted = true;
  report.breakSeen = true;
  report.statusWord.reset();
  report.errorCode.reset();
  active = false;
  homing = false;
}

void PanelDrive::quickStopped(const std::optional<std::string>& failure, bool timedOut) {
  active = false;
  homing = false;
  report.breakSeen = true;
  if (!failure) return;
  if (timedOut) {
    report.noAnswer = true;
    report.lastTimeout = feedback::now();
  }
  report.failureWord = timedOut ? "No answer" : "Refused";
  report.failureText = *failure;
  report.failureShownAt = feedback::now();
  report.failureHolds = false;
  report.stateWhenFailed = feedback::shownState(report, feedback::PanelMode::None);
}

bool PanelDrive::idleOnBreak() {
  const feedback::ShownState state = feedback::shownState(report, mode());
  const bool broken =
      state == feedback::ShownState::Fault || state == feedback::ShownState::QuickStop;
  if (!broken || !(active || homing)) return false;
  active = false;
  homing = false;
  return true;
}

std::optional<StateShown> PanelDrive::stateShown() {
  const feedback::ShownState state = feedback::shownState(report, mode());
  StateShown shown{feedback::stateText(report, mode()), feedback::detailText(report, mode())};
  if (report.failureShownAt) {
    // A failed action's word stays while the drive's state is what it was then, for a while; a
    // refused entry's word for the whole while, unless the drive has something more urgent.
    const bool fresh = feedback::now() - *report.failureShownAt < feedback::kFailureShownFor;
    const bool urgent =
        state == feedback::ShownState::NoAnswer || state == feedback::ShownState::Rebooted ||
        state == feedback::ShownState::Fault || state == feedback::ShownState::QuickStop;
    const bool holds = report.failureHolds && !urgent;
    if (fresh &&
        (holds || state == report.stateWhenFailed || state == feedback::ShownState::Nothing)) {
      shown.word = report.failureWord;
      shown.detail = report.failureText + (shown.detail.empty() ? "" : "\n" + shown.detail);
    } else {
      report.failureShownAt.reset();
    }
  }
  if (shown.word.empty()) return std::nullopt;  // nothing read yet: the panel's own word stays
  return shown;
}

}  // namespace panel
