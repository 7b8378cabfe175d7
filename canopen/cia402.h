#pragma once

#include <cstdint>

/// The CiA 402 drive profile seen from the bus: objects, controlword, statusword and modes
/// (CiA 402-2). Master and simulated drive use the same names.
namespace canopen::cia402 {

/// Object indexes (sub-index 0) of the profile (CiA 402-2, 6.2).
namespace object {
inline constexpr std::uint16_t kControlword = 0x6040;
inline constexpr std::uint16_t kStatusword = 0x6041;
inline constexpr std::uint16_t kModesOfOperation = 0x6060;
inline constexpr std::uint16_t kModesOfOperationDisplay = 0x6061;
inline constexpr std::uint16_t kPositionDemandValue = 0x6062;
inline constexpr std::uint16_t kPositionActualValue = 0x6064;
inline constexpr std::uint16_t kFollowingErrorWindow = 0x6065;
inline constexpr std::uint16_t kVelocityActualValue = 0x606C;
inline constexpr std::uint16_t kTargetPosition = 0x607A;
inline constexpr std::uint16_t kProfileVelocity = 0x6081;
inline constexpr std::uint16_t kErrorCode = 0x603F;  ///< the last error, as in EMCY
}  // namespace object

// Controlword bits.
inline constexpr std::uint16_t kCwSwitchOn = 1u << 0;
inline constexpr std::uint16_t kCwEnableVoltage = 1u << 1;
inline constexpr std::uint16_t kCwQuickStop = 1u << 2;  ///< quick stop requested while clear
inline constexpr std::uint16_t kCwEnableOperation = 1u << 3;
inline constexpr std::uint16_t kCwNewSetPoint = 1u << 4;  ///< homing operation start in homing
inline constexpr std::uint16_t kCwChangeSetImmediately = 1u << 5;
inline constexpr std::uint16_t kCwRelative = 1u << 6;
inline constexpr std::uint16_t kCwFaultReset = 1u << 7;

/// Bit number of "new set-point" and "homing operation start", for single-bit writes.
inline constexpr unsigned kCwNewSetPointBit = 4;
static_assert(kCwNewSetPoint == 1u << kCwNewSetPointBit);

// Controlword commands of the power state machine (CiA 402-2, table 5). Bits 4 to 6 are left
// clear; the mode-specific commands below add them.
inline constexpr std::uint16_t kCmdShutdown = kCwEnableVoltage | kCwQuickStop;           // 0x06
inline constexpr std::uint16_t kCmdSwitchOn = kCmdShutdown | kCwSwitchOn;                // 0x07
inline constexpr std::uint16_t kCmdDisableOperation = kCmdSwitchOn;                      // 0x07
inline constexpr std::uint16_t kCmdEnableOperation = kCmdSwitchOn | kCwEnableOperation;  // 0x0F
inline constexpr std::uint16_t kCmdDisableVoltage = 0;
inline constexpr std::uint16_t kCmdQuickStop = kCwEnableVoltage;  // 0x02
inline constexpr std::uint16_t kCmdFaultReset = kCwFaultReset;    // 0x80

// Profile position commands with absolute targets: operation enabled with "change set
// immediately", waiting (idle) or handing over a new set-point.
inline constexpr std::uint16_t kCmdPositionIdle = kCmdEnableOperation | kCwChangeSetImmediately;
inline constexpr std::uint16_t kCmdPositionSetPoint = kCmdPositionIdle | kCwNewSetPoint;
static_assert(kCmdPositionIdle == 0x2F && kCmdPositionSetPoint == 0x3F);

// Statusword bits.
inline constexpr std::uint16_t kSwReadyToSwitchOn = 1u << 0;
inline constexpr std::uint16_t kSwSwitchedOn = 1u << 1;
inline constexpr std::uint16_t kSwOperationEnabled = 1u << 2;
inline constexpr std::uint16_t kSwFault = 1u << 3;
inline constexpr std::uint16_t kSwVoltageEnabled = 1u << 4;
inline constexpr std::uint16_t kSwQuickStop = 1u << 5;  ///< clear while a quick stop is active
inline constexpr std::uint16_t kSwSwitchOnDisabled = 1u << 6;
inline constexpr std::uint16_t kSwRemote = 1u << 9;
inline constexpr std::uint16_t kSwWarning = 1u << 7;
inline constexpr std::uint16_t kSwTargetReached = 1u << 10;
inline constexpr std::uint16_t kSwInternalLimitActive = 1u << 11;
/// Set-point acknowledge in profile position mode, homing attained in homing mode.
inline constexpr std::uint16_t kSwSetPointAcknowledge = 1u << 12;
/// Following error in profile position mode, homing error in homing mode.
inline constexpr std::uint16_t kSwFollowingError = 1u << 13;

// Modes of operation (CiA 402-2, 6.2.3); 0 is no mode, in which the drive holds still.
inline constexpr std::int8_t kModeNone = 0;
inline constexpr std::int8_t kModeProfilePosition = 1;
inline constexpr std::int8_t kModeHoming = 6;

}  // namespace canopen::cia402
