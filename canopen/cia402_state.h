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

}  // namespace canopen::cia402
