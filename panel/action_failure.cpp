/*
 * Turns an exception that ended an action into an ActionFailure, and gives each failure kind its
 * short word for the state field. Two error types are checked by their exact type first: drive
 * wait time-outs and the gate's RefusedError. Every other error falls back to the kind that
 * can::failureOf finds for it. The message text is copied in every case.
 */
#include "panel/action_failure.h"

#include "can/can_errors.h"
#include "drive/sequences.h"
#include "panel/command_gate.h"

namespace panel {

ActionFailure actionFailureOf(const std::exception& error) {
  using Kind = ActionFailure::Kind;
  ActionFailure failure;
  failure.text = error.what();
  // A drive that answered every read but never got there: its state, not the wiring.
  if (const auto* wait = dynamic_cast<const drive::WaitTimeoutError*>(&error)) {
    // Every wait other than one for homing attained counts as an unacknowledged set-point.
    failure.kind = wait->kind() == drive::WaitKind::HomingAttained ? Kind::HomingNotAttained
                                                                   : Kind::SetPointNotAcknowledged;
    return failure;
  }
  if (dynamic_cast<const RefusedError*>(&error) != nullptr) {
    failure.kind = Kind::Refused;
    return failure;
  }
  const can::Failure seen = can::failureOf(error);
  switch (seen.kind) {
    case can::FailureKind::NoAnswer:
      failure.kind = Kind::NoAnswer;
      // A node of 0 means no node was named, so silent() stays false for this failure.
      failure.nodeKnown = seen.node != 0;
      break;
    // A drive's SDO abort counts as a refusal, the same as a refusal by the panel's gate.
    case can::FailureKind::Aborted:
      failure.kind = Kind::Refused;
      break;
    case can::FailureKind::BusDown:
    case can::FailureKind::LinkDown:
      failure.kind = Kind::BusDown;
      break;
    // Any other kind, including one added later to can::FailureKind, becomes a plain Error.
    default:
      failure.kind = Kind::Error;
      break;
  }
  return failure;
}

const char* actionFailureWord(ActionFailure::Kind kind) {
  switch (kind) {
    case ActionFailure::Kind::NoAnswer:
      return "No answer";
    case ActionFailure::Kind::SetPointNotAcknowledged:
      return "Set-point not acknowledged";
    case ActionFailure::Kind::HomingNotAttained:
      return "Homing not attained";
    case ActionFailure::Kind::Refused:
      return "Refused";
    case ActionFailure::Kind::BusDown:
      return "Bus down";
    case ActionFailure::Kind::Error:
      // Error shares the final return with any value outside the enum.
      break;
  }
  return "Error";
}

}  // namespace panel
