#pragma once

#include <cstdint>
#include <string_view>

#include "canopen/cia402.h"

/// The CiA 402 power state machine seen from the device side (CiA 402-2, 6.3), as pure functions.
namespace sim::cia402 {

enum class PowerState {
  NotReadyToSwitchOn,
  SwitchOnDisabled,
  ReadyToSwitchOn,
  SwitchedOn,
  OperationEnabled,
  QuickStopActive,
  FaultReactionActive,
  Fault,
};

std::string_view powerStateName(PowerState state);  // "operation enabled", ...

// The controlword and statusword names are the master's; the simulated drive only adds the
// device side of the state machine.
using namespace canopen::cia402;

/// The state after the controlword changed from `previous` to `controlword` (CiA 402-2, table 5
/// and 6). A fault reset is the rising edge of bit 7 and only acts in Fault. "Switch on" and
/// "enable operation" together take ready to switch on straight to operation enabled (3 + 4).
/// Quick stop active stays until "enable operation" (16) or "disable voltage" (12): the drive
/// stops at once and stays (quick stop option code 6). Transient states are left at once.
PowerState nextPowerState(PowerState state, std::uint16_t previous, std::uint16_t controlword);

/// Statusword bits 0 to 6 of the state, plus voltage enabled (bit 4) and remote (bit 9), which
/// the simulated drive always shows: switch on disabled is 0x0250, operation enabled 0x0237.
std::uint16_t statusBits(PowerState state);

}  // namespace sim::cia402
