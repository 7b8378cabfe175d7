/*
 * Builds each drive's scope trace from the poll's readings. Each reading appends a sample of the
 * running target and, when answered, the report's position; it also opens or closes a gap and
 * marks changes of drive state and homing. The free hooks stamp the time, trim to kSpan and bump
 * the version, so a viewer can detect new data.
 */
#include "panel/scope_trace.h"

#include <cmath>
#include <exception>

#include "canopen/cia402.h"
#include "canopen/cia402_text.h"
#include "dictionary/value_codec.h"
#include "panel/drive_report.h"

namespace panel::scope {

namespace {

namespace cia402 = canopen::cia402;

template <typename T>
void dropBefore(std::deque<T>& items, Clock::time_point from) {
  while (!items.empty() && items.front().t < from) items.pop_front();
}

}  // namespace

void DriveTrace::reading(Clock::time_point t, const PanelDrive& drive, bool answered,
                         std::optional<double> followingWindow) {
  const double perDegree = drive.encoderResolution * drive.gearRatio / 360.0;
  // A zero, negative or non-finite scale keeps the previous value, which starts at 4096 counts per
  // 360 degrees.
  if (std::isfinite(perDegree) && perDegree > 0) countsPerDegree_ = perDegree;
  followingWindow_ = followingWindow;

  Sample sample{t, drive.lastTarget, std::nullopt, answered};
  if (!answered) {
    // A new gap opens only when none is open, so a run of unanswered reads forms one gap.
    if (gaps_.empty() || gaps_.back().to) gaps_.push_back({t, std::nullopt});
    samples_.push_back(sample);
    return;
  }
  if (!gaps_.empty() && !gaps_.back().to) gaps_.back().to = t;

  if (drive.report.position) {
    sample.actual = static_cast<double>(*drive.report.position);
    // For a target of 1000.5 and a position of 900, the following error is 100.5.
    followingError_ = std::abs(drive.lastTarget - *sample.actual);
  }
  samples_.push_back(sample);

  if (drive.report.statusWord) {
    followingErrorSaid_ = drive.mode() == feedback::PanelMode::ProfilePosition &&
                          (*drive.report.statusWord & cia402::kSwFollowingError) != 0;
    const cia402::DriveState state = cia402::driveStateOf(*drive.report.statusWord);
    // Because state_ starts empty, the first StatusWord always leaves a mark.
    if (state_ != state) {
      state_ = state;
      marks_.push_back({t, cia402::isFault(state) ? MarkKind::Fault : MarkKind::State,
                        std::string(canopen::driveStateText(state))});
    }
  }
  // The first comparison is against false, so a drive already homing gets a "homing armed" mark.
  if (drive.homing != homing_) {
    homing_ = drive.homing;
    marks_.push_back({t, MarkKind::Homing, homing_ ? "homing armed" : "homing ended"});
  }
}

void DriveTrace::emergency(Clock::time_point t, const canopen::Emergency& emergency) {
  std::string text = canopen::emergencyText(emergency);
  // When the phrase is absent, find gives npos and the whole text stays.
  text = text.substr(0, text.find(", error register"));
  marks_.push_back({t, MarkKind::Emergency, text});
}

void DriveTrace::trim(Clock::time_point now) {
  const Clock::time_point from = now - kSpan;
  // The last sample before the span holds the target in force when it opens.
  while (samples_.size() > 1 && samples_[1].t < from) samples_.pop_front();
  dropBefore(marks_, from);
  while (!gaps_.empty() && gaps_.front().to && *gaps_.front().to < from) gaps_.pop_front();
}

std::string DriveTrace::followingErrorText() const {
  if (!followingError_) return {};
  const std::string error =
      "following error " + std::to_string(std::llround(*followingError_)) + " counts";
  // A known window is checked before the drive's own bit. An error within the window with the bit
  // clear gives empty text.
  if (followingWindow_ && *followingError_ > *followingWindow_)
    return error + " (window " + std::to_string(std::llround(*followingWindow_)) + ")";
  if (followingErrorSaid_) return error + " (beyond the drive's window)";
  return {};
}

void Traces::trim(Clock::time_point now) {
  for (auto& [node, trace] : drives_) trace.trim(now);
}

std::optional<double> followingWindowOf(const canopen::RemoteNode& node) {
  const dictionary::ObjectEntry* entry =
      node.dictionary().find(cia402::object::kFollowingErrorWindow, 0);
  if (entry == nullptr || entry->defaultValue.empty()) return std::nullopt;
  try {
    return static_cast<double>(dictionary::decodeInteger(*entry, entry->defaultValue));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Traces& traces() {
  static Traces all;
  return all;
}

Clock::time_point now() {
  return feedback::now();
}

void reading(int node, const PanelDrive& drive, bool answered,
             std::optional<double> followingWindow) {
  Traces& all = traces();
  const Clock::time_point t = now();
  all.drive(node).reading(t, drive, answered, followingWindow);
  // Only this node's trace is trimmed here; each drive is trimmed on its own readings.
  all.drive(node).trim(t);
  all.changed();
}

void emergency(int node, const canopen::Emergency& emergency) {
  Traces& all = traces();
  all.drive(node).emergency(now(), emergency);
  all.changed();
}

}  // namespace panel::scope
