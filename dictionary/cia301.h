#pragma once

#include <cstdint>

/// Communication-profile numbers that several layers share (CiA 301).
namespace dictionary::cia301 {

inline constexpr int kMinNodeId = 1;
inline constexpr int kMaxNodeId = 127;

// Objects of the communication profile area (7.5.2).
inline constexpr std::uint16_t kDeviceType = 0x1000;
inline constexpr std::uint16_t kErrorRegister = 0x1001;
/// Pre-defined error field: sub 0 the count, subs 1 on the errors, newest first.
inline constexpr std::uint16_t kErrorHistory = 0x1003;
/// Producer heartbeat time, UNSIGNED16 in ms; 0 sends none.
inline constexpr std::uint16_t kProducerHeartbeatTime = 0x1017;

/// Error register bit 0: set while any error is pending.
inline constexpr std::uint8_t kGenericError = 0x01;

// COB-IDs of the predefined connection set (7.3.5) beside NMT, heartbeat and SDO.
/// SYNC; EMCY is kSyncId + node ID (the default COB-ID of 0x1014), 0x081 to 0x0FF.
inline constexpr std::uint16_t kSyncId = 0x080;
inline constexpr std::uint16_t kTimeId = 0x100;
inline constexpr std::uint16_t kFirstPdo = 0x180;  ///< TPDO1 + node ID; then RPDO1, TPDO2, ...
inline constexpr std::uint16_t kLastPdo = 0x500;   ///< RPDO4 + node ID
inline constexpr std::uint16_t kLssSlaveId = 0x7E4;
inline constexpr std::uint16_t kLssMasterId = 0x7E5;

/// First index of the manufacturer-specific profile area; below it lie the communication objects.
inline constexpr std::uint16_t kManufacturerAreaStart = 0x2000;

}  // namespace dictionary::cia301
