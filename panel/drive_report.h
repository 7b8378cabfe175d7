#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "canopen/emcy.h"

/// What a window knows of its drive from the drive itself: the feedback poll's reads, the
/// drive's emergencies and boot-ups. Plain data and pure functions; the window shows it.
namespace feedback {

using Clock = std::chrono::steady_clock;

/// The mode the panel last put the drive in: the poll reads no mode, the panel knows its own.
/// Homing: a homing that failed may still run (ControlWord bit 4 perhaps set).
enum class PanelMode { None, ProfilePosition, HomingArmed, Homing };

/// What the state field says of the drive, decided on the drive's state and never on a text.
enum class ShownState {
  Nothing,  ///< nothing read yet: the panel's own word stays
  NoAnswer,
  Rebooted,
  Fault,
  QuickStop,
  Disabled,
  Error,  ///< a StatusWord that codes no CiA 402 state
  HomeArmed,
  Homing,  ///< a homing may still run
  FollowError,
  Active,
  Idle,
};

struct DriveFeedback {
  std::optional<std::uint16_t> statusWord;       ///< the last one read
  std::optional<std::int64_t> position;          ///< PositionFeedback, counts
  std::optional<std::uint16_t> errorCode;        ///< 0x603F, read once on entering Fault
  std::optional<canopen::Emergency> emergency;   ///< shown until code 0 or Activate
  bool noAnswer = false;                         ///< the last transfer to it timed out
  std::optional<Clock::time_point> lastTimeout;  ///< of the poll, for its slower pace
  bool rebooted = false;                         ///< boot-up seen after start-up, until Activate
  /// A quick stop, a fault, a silence or a reboot since the last activation: the next one
  /// starts from where the drive stands.
  bool breakSeen = false;
  bool activating = false;  ///< an activation is running
  /// A failed action's word stays until the drive's state changes or this time has passed.
  std::optional<Clock::time_point> failureShownAt;
  std::string failureWord;
  std::string failureText;
  std::optional<ShownState> stateWhenFailed;
  /// A refused entry: its word stays the whole kFailureShownFor, whatever the drive's state
  /// does, unless the drive itself has something more urgent to say.
  bool failureHolds = false;
  /// A note of the panel's in place of the actual position (a refused entry's reason, an entry
  /// not applied), shown for kFailureShownFor.
  std::string note;
  std::optional<Clock::time_point> noteShownAt;
  /// The last action of the operator's on the drive began and (once over) ended then: a poll
  /// reading whose request left before it began, or while it ran and it has ended since, shows
  /// a state the action has changed, and is not shown.
  std::optional<Clock::time_point> actionBeganAt;
  std::optional<Clock::time_point> actionEndedAt;
  /// A homing runs (the panel waits for homing attained): the window says so over a quiet state.
  bool homingRuns = false;
  /// When the drive last answered one of the poll's reads: the readings' age.
  std::optional<Clock::time_point> readAt;
  /// The stop key's quick stop reached the drive at this time and no StatusWord read since
  /// shows what the drive made of it.
  std::optional<Clock::time_point> quickStopSentAt;
};

inline constexpr std::chrono::seconds kFailureShownFor{5};

/// The time the poll's pace and the failure's display go by: steady_clock unless a test has
/// put its own clock in (setNow; an empty function restores steady_clock).
Clock::time_point now();
void setNow(std::function<Clock::time_point()> clock);

/// What the state field shows of the drive in the mode the panel put it in.
ShownState shownState(const DriveFeedback& feedback, PanelMode mode);

/// The word of a shown state: "Active", "Idle", "Disabled", "Quick stop", "Fault",
/// "Follow error", "No answer", "Home armed", "Homing...", "Rebooted", "Error", or "" for
/// Nothing.
std::string stateWord(ShownState state);

/// The word in the state field, stateWord(shownState(feedback, mode)).
std::string stateWord(const DriveFeedback& feedback, PanelMode mode);

/// What the state field says, in a few characters: the state word with the code that matters
/// ("Fault 8611" from 0x603F, or from the last emergency while 0x603F is unknown), or a lasting
/// emergency in place of an otherwise quiet state ("EMCY 8611").
std::string stateText(const DriveFeedback& feedback, PanelMode mode);

/// The actual position on the fader's scale, "12.3°", or "–" while unknown:
/// last_pos + (position − lastTarget) · 360 / (counts per turn · gear ratio).
std::string positionText(const DriveFeedback& feedback, int lastPos, double lastTarget,
                         int countsPerTurn, double gearRatio);

/// The tooltip's lines about the drive: StatusWord in hex and its bits, the mode, the error
/// code, the last emergency, and what to do.
std::string detailText(const DriveFeedback& feedback, PanelMode mode);

}  // namespace feedback
