/*
 * Builds the DriveView a window paints from a PanelDrive, timed by feedback::now(). viewOf starts
 * from PanelDrive::stateShown, then shows a sent quick stop at once and puts "Homing..." over a
 * quiet state while a homing runs. toneOf ranks alarm over warning over armed over active.
 */
#include "panel/drive_view.h"

namespace panel {

// Example: an age of 3.7 s gives "15.0° · 3 s ago", since the seconds are truncated; exactly 1 s
// still counts as fresh.
std::string agedText(const std::string& reading, feedback::Clock::duration age) {
  if (age <= kStaleAfter) return reading;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(age).count();
  return reading + " \u00B7 " + std::to_string(seconds) + " s ago";
}

Tone toneOf(const PanelDrive& drive, bool bound) {
  using feedback::ShownState;
  if (!bound) return Tone::Neutral;
  const feedback::DriveFeedback& report = drive.report;
  const ShownState state = feedback::shownState(report, drive.mode());
  // An emergency for which resetsErrors() is true does not raise the alarm.
  const bool emergency = report.emergency && !report.emergency->resetsErrors();
  if (state == ShownState::Fault || state == ShownState::FollowError ||
      state == ShownState::Error || emergency)
    return Tone::Alarm;
  // A quick stop sent shows as one at once, before the poll reads what the drive made of it.
  if (state == ShownState::NoAnswer || state == ShownState::Rebooted ||
      state == ShownState::QuickStop || report.failureShownAt || report.quickStopSentAt)
    return Tone::Warning;
  if (drive.homing || report.homingRuns) return Tone::Armed;
  if (drive.active) return Tone::Active;
  return Tone::Neutral;
}

DriveView viewOf(PanelDrive& drive) {
  DriveView view;
  view.state = drive.stateShown();
  // Silence or a failed action's word takes precedence over the quick stop that was sent.
  if (drive.report.quickStopSentAt && !drive.report.noAnswer && !drive.report.failureShownAt)
    view.state = StateShown{"Quick stop", feedback::detailText(drive.report, drive.mode())};
  if (drive.report.homingRuns && view.state) {
    using feedback::ShownState;
    const ShownState state = feedback::shownState(drive.report, drive.mode());
    // Only these quiet states give way to "Homing..."; a fault, a quick stop or silence keeps its
    // own word, and the detail stays unchanged.
    const bool quiet = state == ShownState::Idle || state == ShownState::Active ||
                       state == ShownState::Disabled || state == ShownState::HomeArmed;
    if (quiet && !drive.report.failureShownAt) view.state->word = "Homing...";
  }
  view.tone = toneOf(drive, true);
  if (drive.report.readAt) view.age = feedback::now() - *drive.report.readAt;
  // While a note stands in place of the position, no age is added to it, and none is added before
  // a position has been read.
  const bool noteShown = drive.report.noteShownAt &&
                         feedback::now() - *drive.report.noteShownAt < feedback::kFailureShownFor;
  view.position = drive.positionShown();
  if (view.age && !noteShown && drive.report.position)
    view.position = agedText(view.position, *view.age);
  return view;
}

}  // namespace panel
