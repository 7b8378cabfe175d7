#pragma once

#include <cstdint>
#include <string_view>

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

// Controlword bits.
inline constexpr std::uint16_t kCwSwitchOn = 1u << 0;
inline constexpr std::uint16_t kCwEnableVoltage = 1u << 1;
inline constexpr std::uint16_t kCwQuickStop = 1u << 2;  ///< quick stop requested while clear
inline constexpr std::uint16_t kCwEnableOperation = 1u << 3;
inline constexpr std::uint16_t kCwNewSetPoint = 1u << 4;  ///< homing operation start in homing
inline constexpr std::uint16_t kCwChangeSetImmediately = 1u << 5;
inline constexpr std::uint16_t kCwRelative = 1u << 6;
inline constexpr std::uint16_t kCwFaultReset = 1u << 7;

// Statusword bits.
inline constexpr std::uint16_t kSwReadyToSwitchOn = 1u << 0;
inline constexpr std::uint16_t kSwSwitchedOn = 1u << 1;
inline constexpr std::uint16_t kSwOperationEnabled = 1u << 2;
inline constexpr std::uint16_t kSwFault = 1u << 3;
inline constexpr std::uint16_t kSwVoltageEnabled = 1u << 4;
inline constexpr std::uint16_t kSwQuickStop = 1u << 5;  ///< clear while a quick stop is active
inline constexpr std::uint16_t kSwSwitchOnDisabled = 1u << 6;
inline constexpr std::uint16_t kSwRemote = 1u << 9;
inline constexpr std::uint16_t kSwTargetReached = 1u << 10;
inline constexpr std::uint16_t kSwSetPointAcknowledge = 1u << 12;  ///< homing attained in homing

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
