#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "canopen/remote_node.h"
#include "panel/drive_report.h"
#include "panel/panel_drive.h"

/// The one way from an operator's input to a drive command. Every input of a window (a key, a
/// drag of the fader, a click, an Enter in a field) becomes one Intent; the gate answers it with
/// the exact transfers it takes, or with a Refusal and its kind, and carries the transfers out.
/// Nothing else commands the drive, so no gesture moves further than its intent names and no
/// mix of modes starts a motion. No toolkit; GUI thread only.
namespace panel {

/// The drive as the gate sees it, the most binding first.
enum class DriveMode {
  Idle,
  Active,       ///< profile position mode: the fader commands moves
  HomingArmed,  ///< the first home click was made, the second is due
  Homing,       ///< homing runs, or may still run after a homing that failed
  Stopped,      ///< quick stop
  Fault,
  NoAnswer,
};

struct Intent {
  enum class Kind {
    StepUp,  ///< one key step, kStep degrees
    StepDown,
    GoTo,       ///< the fader dragged to `value` degrees
    HomeClick,  ///< arms homing, or runs it when armed
    Activate,
    Idle,
    SetUpperLimit,  ///< `value` degrees
    SetLowerLimit,
    SetTorque,     ///< `value` mNm
    SetGearRatio,  ///< `value` motor turns per output turn
    ReadTorque,    ///< the torque in effect read again (after a reboot)
    Stop,          ///< the quick stop (the stop key sends it from its own thread)
  };
  Kind kind;
  double value = 0;
  /// HomeClick: when the button was pressed, in ms of the input's own clock (the X server's
  /// event time); a click without one (the keyboard, a program) is taken as deliberate.
  std::optional<std::int64_t> pressedAt;
};

/// Why an intent was not carried out. Decisions read the kind; refusalText is for people.
enum class Refusal {
  NotActive,          ///< the fader moves only an active drive
  HomingArmed,        ///< a move now would start the armed homing
  HomingRunning,      ///< nothing but the stop while the drive homes
  NoAnswer,           ///< the drive does not answer
  DoubleClick,        ///< the second home click came too soon after the first to be deliberate
  ZeroOutsideLimits,  ///< homing ends at 0, which the fader could not show
  LimitsReversed,
  TargetOutsideLimits,
  TorqueAboveRating,
  GearRatioZero,
  GearRatioNotFinite,
};

/// One step of a decision's traffic: a sequence of drive/sequences.h, or a single transfer.
struct Transfer {
  enum class Kind {
    StartFromActual,  ///< PositionFeedback read: the target starts where the drive stands
    GoOpEnabled,
    SetPositionMode,
    SetIdleMode,
    SetHomingMode,
    RunHoming,         ///< homing mode written again, then the homing run
    ClearHomingStart,  ///< ControlWord bit 4 cleared: a homing left running ends
    MoveTo,            ///< `value` counts
    WriteTorque,       ///< `value` mNm
    ReadTorque,
    QuickStop,
  };
  Kind kind;
  double value = 0;
  int degrees = 0;  ///< MoveTo: the fader value that the target stands for
  bool operator==(const Transfer&) const = default;
};

struct Decision {
  std::optional<Refusal> refusal;
  std::vector<Transfer> transfers;  ///< empty without a refusal: nothing to do (a step at a limit)
  bool refused() const { return refusal.has_value(); }
};

/// Degrees per key step.
inline constexpr int kStep = 15;
/// A second home click pressed this soon after the arming one counts as the same click.
inline constexpr std::chrono::milliseconds kDoubleClickTime{500};

/// A refusal raised as an error, for code that reports failures as errors (the window's
/// actions); its kind is what decisions read.
class RefusedError : public std::invalid_argument {
 public:
  RefusedError(Refusal kind, const std::string& message)
      : std::invalid_argument(message), kind_(kind) {}
  Refusal kind() const { return kind_; }

 private:
  Refusal kind_;
};

/// What a reason says, for the status bar and the console: "homing is armed: a move would start
/// it; click home to run it or the state button to disarm".
std::string refusalText(Refusal refusal);
/// The intent in a few words, for the session's record ("step up", "go to 30").
std::string intentText(const Intent& intent);

class CommandGate {
 public:
  explicit CommandGate(PanelDrive& drive) : drive_(drive) {}

  DriveMode mode() const;
  /// The answer to `intent` in the present mode, without traffic.
  Decision decide(const Intent& intent) const;

  struct Hooks {
    /// Just before the homing run: the window paints "Homing..." (the run holds the thread).
    std::function<void()> homingStarts;
  };
  /// decide, then its transfers on `node` in order, keeping the state as each one goes through.
  /// The first failed transfer's error leaves; what it leaves behind is sound: a move that
  /// failed is not counted, an activation that failed leaves the drive idle, a homing that
  /// failed leaves it idle (or Homing, when bit 4 may still be set).
  Decision carryOut(const Intent& intent, canopen::RemoteNode& node, const Hooks& hooks = {});

  /// The fader's range, degrees; the target always lies inside it.
  int faderMin = -180;
  int faderMax = 180;
  /// The torque field's ceiling (the rated torque read at binding) and the torque the drive
  /// holds, mNm.
  std::int64_t torqueRating = 0;
  std::int64_t torqueInEffect = 0;
  /// The last refusal, until the next intent carried out.
  std::optional<Refusal> lastRefusal;
  /// The gear change that went through last moved the shown target (degrees before, after).
  std::optional<std::pair<int, int>> lastReexpressed;

 private:
  /// The target once the fader moves to `degrees`; nothing when it does not change.
  Decision moveTo(int degrees) const;
  void startFromActual(canopen::RemoteNode& node);
  void runHoming(canopen::RemoteNode& node, const Hooks& hooks);

  PanelDrive& drive_;
  std::optional<std::int64_t> armingPressedAt_;
  bool homingRuns_ = false;
};

}  // namespace panel
