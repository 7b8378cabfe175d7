#pragma once

#include <chrono>

#include "can/can_errors.h"
#include "canopen/remote_node.h"

/// The CiA 402 command sequences. Each either runs all its steps or stops at the first failed
/// access with that access's error; writes already made stay in force. Log lines go to standard
/// output before the writes they announce. The waits poll StatusWord bit 12, the first poll
/// without sleeping, and give up after their bound with a WaitTimeoutError of their own kind, e.g.
/// "node 5: set-point acknowledge (StatusWord bit 12) not set within 2 s": the drive answered
/// every read, so this is no canopen::TimeoutError (a drive that did not answer). The bounds are
/// measured with pacer().now(); a failed StatusWord read ends the wait with that read's error.
/// The sleeps block the calling thread (pacer().sleepFor). Inside a StopScope (drive/stop.h) a
/// stop ends every sequence before its next transfer, a wait with its own StoppedError
/// ("node 12: homing ended by the stop key", "node 5: set-point handshake ended by the stop
/// key"), any other step with "node 5: ControlWord (0x6040:00) not written: the stop key came
/// first"; the end of the program ends them the same way ("node 12: homing ended: the panel is
/// closing").
namespace drive {

inline constexpr std::chrono::milliseconds kSetPointPollInterval{10};  // while bit 12 still set
inline constexpr std::chrono::milliseconds kAcknowledgePollInterval{100};
inline constexpr std::chrono::milliseconds kHomingPollInterval{100};
/// Each of the two set-point waits of moveToTarget.
inline constexpr std::chrono::seconds kSetPointWaitLimit{2};
/// The wait for homing attained in runHoming.
inline constexpr std::chrono::seconds kHomingWaitLimit{60};

/// Which wait of a sequence gave up.
enum class WaitKind {
  SetPointCleared,       ///< the previous set-point acknowledge never cleared
  SetPointAcknowledged,  ///< the new set-point was never acknowledged
  HomingAttained,        ///< homing attained never came
};

/// A wait on StatusWord bit 12 that reached its bound while the drive answered every read.
class WaitTimeoutError : public can::Error {
 public:
  WaitTimeoutError(std::string message, WaitKind kind) : Error(std::move(message)), kind_(kind) {}
  WaitKind kind() const { return kind_; }

 private:
  WaitKind kind_;
};

void goOpEnabled(canopen::RemoteNode& node);
void setPositionMode(canopen::RemoteNode& node);
void setIdleMode(canopen::RemoteNode& node);
void setHomingMode(canopen::RemoteNode& node);
/// Bit 4 of ControlWord set, homing attained awaited, bit 4 cleared. A wait that fails (its
/// bound, a failed read) interrupts the homing (CiA 402: bit 4 falling) before its error leaves,
/// so the drive does not go on homing behind a window that shows it idle; a failure of that
/// clearing leaves instead, since the drive may still be homing. The stop ends it without.
void runHoming(canopen::RemoteNode& node);
/// `target` in counts, absolute; made whole only on the wire (see writeObject).
void moveToTarget(canopen::RemoteNode& node, double target);

}  // namespace drive
