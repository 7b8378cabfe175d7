/*
 * Decodes a CiA 402 StatusWord into a DriveState by masking the state bits and comparing the
 * result with each state's pattern. statusOf bundles that state with the fault, following-error
 * and set-point bits, so a word is decoded once.
 */
#include "canopen/cia402_state.h"

#include "canopen/cia402.h"

namespace canopen::cia402 {

DriveState driveStateOf(std::uint16_t statusWord) {
  // Quick stop (bit 5) tells only the three "switched on" states apart from quick stop active;
  // the fault states and the two "not ready" states ignore it.
  constexpr std::uint16_t kFour =
      kSwReadyToSwitchOn | kSwSwitchedOn | kSwOperationEnabled | kSwFault | kSwSwitchOnDisabled;
  constexpr std::uint16_t kFive = kFour | kSwQuickStop;
  constexpr std::uint16_t kOn = kSwReadyToSwitchOn | kSwQuickStop;
  // Example: 0x0237 gives five = 0x27, the pattern of OperationEnabled; 0x0007 gives five = 0x07,
  // QuickStopActive.
  const std::uint16_t four = statusWord & kFour;
  const std::uint16_t five = statusWord & kFive;
  // The two "not ready" and the fault states are matched on `four`, so bit 5 does not matter for
  // them.
  if (four == 0) return DriveState::NotReadyToSwitchOn;
  if (four == kSwSwitchOnDisabled) return DriveState::SwitchOnDisabled;
  if (five == kOn) return DriveState::ReadyToSwitchOn;
  if (five == (kOn | kSwSwitchedOn)) return DriveState::SwitchedOn;
  if (five == (kOn | kSwSwitchedOn | kSwOperationEnabled)) return DriveState::OperationEnabled;
  if (five == (kSwReadyToSwitchOn | kSwSwitchedOn | kSwOperationEnabled))
    return DriveState::QuickStopActive;
  if (four == (kSwReadyToSwitchOn | kSwSwitchedOn | kSwOperationEnabled | kSwFault))
    return DriveState::FaultReactionActive;
  if (four == kSwFault) return DriveState::Fault;
  // Any other combination, such as fault together with switch on disabled.
  return DriveState::NoState;
}

bool isFault(DriveState state) {
  return state == DriveState::Fault || state == DriveState::FaultReactionActive;
}

Status statusOf(std::uint16_t statusWord) {
  return Status{statusWord, driveStateOf(statusWord), (statusWord & kSwFault) != 0,
                (statusWord & kSwFollowingError) != 0, (statusWord & kSwSetPointAcknowledge) != 0};
}

}  // namespace canopen::cia402
