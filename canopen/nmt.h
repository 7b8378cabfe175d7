#pragma once

#include <cstdint>

/// Network management: the master's commands and the states a node reports (CiA 301, 7.2.8).
namespace canopen {

/// NMT command specifiers (CiA 301, 7.2.8.3.1), byte 0 of a frame on kNmtCobId.
enum class NmtCommand : std::uint8_t {
  Start = 0x01,
  Stop = 0x02,
  PreOperational = 0x80,
  ResetNode = 0x81,
  ResetCommunication = 0x82,
};

/// The NMT states as a node reports them in its heartbeat and boot-up byte (7.2.8.3.2).
enum class NmtState : std::uint8_t {
  BootUp = 0x00,
  Stopped = 0x04,
  Operational = 0x05,
  PreOperational = 0x7F,
};

/// The master's NMT frames: two bytes, command then node ID (0 for all nodes).
inline constexpr std::uint16_t kNmtCobId = 0x000;
/// Boot-up and heartbeat frames, + node ID.
inline constexpr std::uint16_t kHeartbeatBase = 0x700;
/// Bit 7 of a node-guarding answer toggles; the state is in the bits below it.
inline constexpr std::uint8_t kGuardToggleBit = 0x80;

}  // namespace canopen
