#pragma once

#include <chrono>

#include "canopen/remote_node.h"

/// The CiA 402 command sequences. Each either runs all its steps or stops at the first failed
/// access with that access's error; writes already made stay in force. Log lines go to standard
/// output before the writes they announce. The waits poll StatusWord bit 12, the first poll
/// without sleeping, and give up after their bound with canopen::TimeoutError, e.g.
/// "node 5: set-point acknowledge (StatusWord bit 12) not set within 2 s". The bounds are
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

void goOpEnabled(canopen::RemoteNode& node);
void setPositionMode(canopen::RemoteNode& node);
void setIdleMode(canopen::RemoteNode& node);
void setHomingMode(canopen::RemoteNode& node);
void runHoming(canopen::RemoteNode& node);
/// `target` in counts, absolute; made whole only on the wire (see writeObject).
void moveToTarget(canopen::RemoteNode& node, double target);

}  // namespace drive
