/*
 * The command gate turns an operator's Intent into a Decision, which is either a Refusal or an
 * ordered list of Transfer steps. decide() works this out from mode(), the fader limits and the
 * drive state held in drive_, and sends nothing. carryOut() calls decide(), updates the panel's
 * own state, and then runs the steps in order against a RemoteNode. Most steps update drive_ only
 * after the drive call returns, so a step that throws leaves the state as it was before that step.
 * While runHoming() is under way, homingRuns_ is set and decide() refuses every intent except
 * Stop.
 */
#include "panel/command_gate.h"

#include <algorithm>
#include <cmath>

#include "canopen/cia402.h"
#include "drive/drive.h"
#include "drive/every_drive.h"
#include "drive/sequences.h"

namespace panel {

namespace {

namespace cia402 = canopen::cia402;
using Kind = Intent::Kind;
using T = Transfer::Kind;

// A refusal carries its reason and no transfers.
Decision refuse(Refusal reason) {
  return Decision{reason, {}};
}

// Both bounds are inclusive.
bool inside(int degrees, int minimum, int maximum) {
  return degrees >= minimum && degrees <= maximum;
}

}  // namespace

std::string intentText(const Intent& intent) {
  // std::to_string prints six decimals, and the trailing zeros and a bare dot are stripped: 3
  // gives "3.000000", then "3.", then "3"; 2.5 gives "2.5".
  const auto with = [&](const char* what) {
    std::string value = std::to_string(intent.value);
    value.erase(value.find_last_not_of('0') + 1);
    if (!value.empty() && value.back() == '.') value.pop_back();
    return std::string(what) + " " + value;
  };
  switch (intent.kind) {
    case Intent::Kind::StepUp:
      return "step up";
    case Intent::Kind::StepDown:
      return "step down";
    case Intent::Kind::GoTo:
      return with("go to");
    case Intent::Kind::HomeClick:
      return "home click";
    case Intent::Kind::Activate:
      return "activate";
    case Intent::Kind::Idle:
      return "idle";
    case Intent::Kind::SetUpperLimit:
      return with("upper limit");
    case Intent::Kind::SetLowerLimit:
      return with("lower limit");
    case Intent::Kind::SetTorque:
      return with("torque");
    case Intent::Kind::SetGearRatio:
      return with("gear ratio");
    case Intent::Kind::ReadTorque:
      return "read torque";
    case Intent::Kind::Stop:
      return "stop";
  }
  // Reached only for a value outside the enum.
  return "intent";
}

std::string refusalText(Refusal refusal) {
  switch (refusal) {
    case Refusal::NotActive:
      return "the drive is not active: activate it first";
    case Refusal::HomingArmed:
      return "homing is armed: a move would start it; click home to run it or the state button "
             "to disarm";
    case Refusal::HomingRunning:
      return "the drive is homing";
    case Refusal::NoAnswer:
      return "the drive does not answer";
    case Refusal::DoubleClick:
      return "a double-click counts as one click: click home again to run the homing";
    case Refusal::ZeroOutsideLimits:
      return "homing ends at 0\u00B0, which lies outside the limits";
    case Refusal::LimitsReversed:
      return "the lower limit must lie below the upper limit";
    case Refusal::TargetOutsideLimits:
      return "the target would lie outside the limits; move inside first";
    case Refusal::TorqueAboveRating:
      return "above the drive's rated torque";
    case Refusal::GearRatioZero:
      return "a gear ratio of 0 would make every move nothing";
    case Refusal::GearRatioNotFinite:
      return "the gear ratio must be a finite number";
  }
  return "refused";
}

// The checks run in priority order: running homing, then armed homing, then no answer, then fault
// or quick stop, and only then active or idle. A silent drive that is armed for homing therefore
// shows as HomingArmed.
DriveMode CommandGate::mode() const {
  if (homingRuns_ || drive_.homingLeftRunning) return DriveMode::Homing;
  if (drive_.homing) return DriveMode::HomingArmed;
  if (drive_.report.noAnswer) return DriveMode::NoAnswer;
  switch (feedback::shownState(drive_.report, drive_.mode())) {
    case feedback::ShownState::Fault:
      return DriveMode::Fault;
    case feedback::ShownState::QuickStop:
      return DriveMode::Stopped;
    default:
      break;
  }
  return drive_.active ? DriveMode::Active : DriveMode::Idle;
}

Decision CommandGate::moveTo(int degrees) const {
  const int wanted = std::clamp(degrees, faderMin, faderMax);
  // An empty Decision, with no refusal and no transfers. For example, GoTo 120 with faderMax 90
  // and last_pos already 90 clamps to 90, so nothing is sent.
  if (wanted == drive_.last_pos) return {};  // the target stays: nothing to send
  // The step carries the drive target from targetAfterMove and the fader degrees. carryOut stores
  // them as lastTarget and last_pos once the move has gone through.
  return Decision{std::nullopt, {{T::MoveTo, drive_.targetAfterMove(wanted), wanted}}};
}

Decision CommandGate::decide(const Intent& intent) const {
  const DriveMode now = mode();
  if (homingRuns_ && intent.kind != Kind::Stop) return refuse(Refusal::HomingRunning);
  std::vector<Transfer> start;
  // Only the arming HomeClick and Activate return `start`; the other intents drop this step.
  if (drive_.report.breakSeen) start.push_back({T::StartFromActual});

  switch (intent.kind) {
    case Kind::StepUp:
    case Kind::StepDown:
    case Kind::GoTo: {
      if (now == DriveMode::HomingArmed) return refuse(Refusal::HomingArmed);
      if (now == DriveMode::Homing) return refuse(Refusal::HomingRunning);
      // No answer while inactive falls through to NotActive below.
      if (now == DriveMode::NoAnswer && drive_.active) return refuse(Refusal::NoAnswer);
      if (now != DriveMode::Active) return refuse(Refusal::NotActive);
      const int step = intent.kind == Kind::StepUp ? kStep : -kStep;
      if (intent.kind == Kind::GoTo) {
        // A non-finite target is ignored without a refusal.
        if (!std::isfinite(intent.value)) return {};
        // Clamping before lround keeps the value within int range.
        const double clamped = std::clamp(intent.value, -1e9, 1e9);
        return moveTo(static_cast<int>(std::lround(clamped)));
      }
      return moveTo(drive_.last_pos + step);
    }
    case Kind::HomeClick: {
      if (now == DriveMode::HomingArmed) {
        // Both clicks must carry a press time. Without one, the second click runs the homing.
        if (armingPressedAt_ && intent.pressedAt &&
            *intent.pressedAt - *armingPressedAt_ < kDoubleClickTime.count())
          return refuse(Refusal::DoubleClick);
        if (!inside(0, faderMin, faderMax)) return refuse(Refusal::ZeroOutsideLimits);
        std::vector<Transfer> run{{T::RunHoming}};
        // After homing, an active drive goes back to position mode and an inactive one to idle
        // mode.
        if (drive_.active) {
          run.push_back({T::GoOpEnabled});
          run.push_back({T::SetPositionMode});
        } else {
          run.push_back({T::SetIdleMode});
        }
        return Decision{std::nullopt, run};
      }
      if (!inside(0, faderMin, faderMax)) return refuse(Refusal::ZeroOutsideLimits);
      start.push_back({T::GoOpEnabled});
      start.push_back({T::SetHomingMode});
      return Decision{std::nullopt, start};
    }
    case Kind::Activate:
      if (now == DriveMode::Active) return {};
      start.push_back({T::GoOpEnabled});
      start.push_back({T::SetPositionMode});
      return Decision{std::nullopt, start};
    case Kind::Idle: {
      // Idle still sends its steps when the mode shows something else, such as Fault, or when
      // active is still set.
      if (now == DriveMode::Idle && !drive_.active) return {};
      std::vector<Transfer> idle;
      if (drive_.homingLeftRunning) idle.push_back({T::ClearHomingStart});
      idle.push_back({T::SetIdleMode});
      return Decision{std::nullopt, idle};
    }
    case Kind::SetUpperLimit:
    case Kind::SetLowerLimit: {
      // The cast truncates toward zero. Example: with limits -90..90 and last_pos 45, an upper
      // limit of 30 gives the range -90..30, which excludes 45, so the result is
      // TargetOutsideLimits.
      const int value = static_cast<int>(intent.value);
      const int minimum = intent.kind == Kind::SetLowerLimit ? value : faderMin;
      const int maximum = intent.kind == Kind::SetUpperLimit ? value : faderMax;
      // GTK refuses a reversed range and makes an empty one one wide.
      if (minimum >= maximum) return refuse(Refusal::LimitsReversed);
      // The fader shows the target, which a narrower range would push elsewhere.
      if (!inside(drive_.last_pos, minimum, maximum)) return refuse(Refusal::TargetOutsideLimits);
      // Zero must lie within the new range only while homing is armed.
      if (drive_.homing && !inside(0, minimum, maximum)) return refuse(Refusal::ZeroOutsideLimits);
      return {};
    }
    case Kind::SetTorque: {
      // Only the upper bound is checked here.
      if (intent.value > static_cast<double>(torqueRating))
        return refuse(Refusal::TorqueAboveRating);
      return Decision{std::nullopt, {{T::WriteTorque, intent.value}}};
    }
    case Kind::SetGearRatio: {
      if (!std::isfinite(intent.value)) return refuse(Refusal::GearRatioNotFinite);
      if (intent.value == 0) return refuse(Refusal::GearRatioZero);
      // The current position, re-expressed in the new ratio. Example: last_pos 90 with ratio 2
      // becomes 90*2/3 = 60 under ratio 3, and 60 must lie within the limits.
      const double degrees = drive_.last_pos * drive_.gearRatio / intent.value;
      if (!std::isfinite(degrees) || std::abs(degrees) > 1e9 ||
          !inside(static_cast<int>(std::lround(degrees)), faderMin, faderMax))
        return refuse(Refusal::TargetOutsideLimits);
      return {};
    }
    case Kind::ReadTorque:
      return Decision{std::nullopt, {{T::ReadTorque}}};
    case Kind::Stop:
      return Decision{std::nullopt, {{T::QuickStop}}};
  }
  return {};
}

// Reads the actual position from the node and lets drive_ restart from it within the current
// limits.
void CommandGate::startFromActual(canopen::RemoteNode& node) {
  drive_.startFrom(drive::actualPosition(node), faderMin, faderMax);
}

void CommandGate::runHoming(canopen::RemoteNode& node, const Hooks& hooks) {
  drive_.homing = false;
  armingPressedAt_.reset();
  homingRuns_ = true;
  // The poll's readings shown meanwhile keep saying that the drive homes.
  drive_.report.homingRuns = true;
  // Clears report.homingRuns on every exit from this method, whether it returns or throws.
  const struct RunShown {
    bool& runs;
    ~RunShown() { runs = false; }
  } runShown{drive_.report.homingRuns};
  // Stays false if the mode write or the hook throws, so homingLeftRunning is only set once
  // drive::runHoming may have set bit 4.
  bool bitMaySet = false;
  try {
    // A mode written since arming would make bit 4 a set-point, and its acknowledge would pass
    // for homing attained.
    drive::writeObject(node, drive::kSetModeOfOperation, cia402::kModeHoming);
    if (hooks.homingStarts) hooks.homingStarts();
    bitMaySet = true;
    drive::runHoming(node);
  } catch (const drive::WaitTimeoutError&) {
    // Given up on and interrupted (bit 4 cleared): the drive stands in homing mode, where a
    // set-point would start it again, so the panel is idle until the next activation.
    homingRuns_ = false;
    drive_.active = false;
    throw;
  } catch (...) {
    homingRuns_ = false;
    drive_.active = false;
    // Tells a later Idle to clear the homing start bit first.
    drive_.homingLeftRunning = bitMaySet;
    throw;
  }
  homingRuns_ = false;
  // The drive stands at its new zero: the next step goes from where it reports it stands.
  drive_.lastTarget = drive::actualPosition(node);
  // The fader position becomes 0, while lastTarget holds the drive's own reading.
  drive_.last_pos = 0;
}

Decision CommandGate::carryOut(const Intent& intent, canopen::RemoteNode& node,
                               const Hooks& hooks) {
  const Decision decision = decide(intent);
  // Set on every call, so a successful intent clears an earlier refusal. lastReexpressed is reset
  // only when the intent is not refused.
  lastRefusal = decision.refusal;
  if (decision.refused()) return decision;
  lastReexpressed.reset();

  switch (intent.kind) {
    case Kind::SetUpperLimit:
      // Limits change only on the panel; no transfer is sent.
      faderMax = static_cast<int>(intent.value);
      return decision;
    case Kind::SetLowerLimit:
      faderMin = static_cast<int>(intent.value);
      return decision;
    case Kind::SetGearRatio: {
      const int before = drive_.last_pos;
      // The same formula decide() checked. lastReexpressed records the before and after positions
      // only when the rounded position actually moved.
      drive_.last_pos =
          static_cast<int>(std::lround(drive_.last_pos * drive_.gearRatio / intent.value));
      drive_.gearRatio = intent.value;
      if (drive_.last_pos != before) lastReexpressed = std::pair{before, drive_.last_pos};
      return decision;
    }
    case Kind::HomeClick:
      // Arming runs its own loop, and homing is set only after every step succeeds, so a throw
      // leaves homing unarmed.
      if (mode() != DriveMode::HomingArmed) {
        // Arming: the drive is armed once both sequences went through.
        drive_.startActivation();
        drive_.homing = false;
        for (const Transfer& t : decision.transfers) {
          if (t.kind == T::StartFromActual) startFromActual(node);
          if (t.kind == T::GoOpEnabled) {
            drive::goOpEnabled(node);
            drive_.homingLeftRunning = false;
          }
          if (t.kind == T::SetHomingMode) drive::setHomingMode(node);
        }
        drive_.homing = true;
        armingPressedAt_ = intent.pressedAt;
        return decision;
      }
      // A click while armed falls through to the common loop, whose RunHoming step runs the
      // homing.
      break;
    case Kind::Activate:
      // Disarms an armed homing: the state button names the mode the drive goes to.
      drive_.startActivation();
      drive_.homing = false;
      // active is set again only once SetPositionMode has succeeded.
      drive_.active = false;
      break;
    case Kind::Idle:
      // Before any traffic: a fader event queued behind this click must send nothing.
      drive_.active = false;
      drive_.homing = false;
      break;
    default:
      break;
  }

  for (const Transfer& t : decision.transfers) {
    switch (t.kind) {
      case T::StartFromActual:
        startFromActual(node);
        break;
      case T::GoOpEnabled:
        drive::goOpEnabled(node);
        drive_.homingLeftRunning = false;  // its shutdown cleared bit 4
        break;
      case T::SetPositionMode:
        drive::setPositionMode(node);
        // Set only after the mode write succeeds.
        drive_.active = true;
        break;
      case T::SetIdleMode:
        drive::setIdleMode(node);
        break;
      case T::SetHomingMode:
        drive::setHomingMode(node);
        break;
      case T::RunHoming:
        runHoming(node, hooks);
        // Until the mode that follows is in place: the drive still stands in homing mode.
        drive_.active = false;
        break;
      case T::ClearHomingStart:
        drive::writeBit(node, drive::kControlWord, cia402::kCwNewSetPointBit, false);
        drive_.homingLeftRunning = false;
        break;
      case T::MoveTo:
        // new_pos is set before the call, last_pos and lastTarget only after it.
        drive_.new_pos = t.degrees;
        drive::moveToTarget(node, t.value);
        // Counted only once the drive has taken it: a move that failed is not the target.
        drive_.last_pos = t.degrees;
        drive_.lastTarget = t.value;
        break;
      case T::WriteTorque:
        // The value is truncated toward zero, both in the write and in torqueInEffect.
        drive::writeObject(node, drive::kRatedTorque, static_cast<std::int64_t>(t.value));
        torqueInEffect = static_cast<std::int64_t>(t.value);
        break;
      case T::ReadTorque:
        torqueInEffect = drive::readObject(node, drive::kRatedTorque);
        break;
      case T::QuickStop:
        drive::writeObject(node, drive::kControlWord, cia402::kCmdQuickStop);
        // Quick stop leaves the drive neither active nor armed for homing.
        drive_.active = false;
        drive_.homing = false;
        break;
    }
  }
  return decision;
}

}  // namespace panel
