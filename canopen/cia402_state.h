#pragma once

#include <cstdint>

/// The state of a drive's power state machine as its StatusWord (0x6041) shows it. Every
/// decision about a drive's state is taken on this type; the words for people
/// (canopen::driveStateText) are derived from it.
namespace canopen::cia402 {

/// The states of CiA 402-2, table 30, in the profile's own names, and NoState for a StatusWord
/// that codes none of them (a drive that is not a CiA 402 drive, or a garbled read).
enum class DriveState {
  NotReadyToSwitchOn,
  SwitchOnDisabled,
  ReadyToSwitchOn,
  SwitchedOn,
  OperationEnabled,
  QuickStopActive,
  FaultReactionActive,
  Fault,
  NoState,
};

/// The state coded in bits 0 to 3, 5 and 6; the other bits do not matter.
DriveState driveStateOf(std::uint16_t statusWord);

/// Fault and fault reaction active: the drive has stopped by itself and needs a fault reset.
bool isFault(DriveState state);

/// One StatusWord as read, decoded once: the word itself (for the tooltip's bits) and what the
/// panel decides on.
struct Status {
  std::uint16_t word = 0;
  DriveState state = DriveState::NoState;
  bool fault = false;                ///< bit 3
  bool followingError = false;       ///< bit 13 in profile position mode
  bool setPointAcknowledge = false;  ///< bit 12
};

Status statusOf(std::uint16_t statusWord);

}  // namespace canopen::cia402
