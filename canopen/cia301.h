#pragma once

#include <cstdint>

/// Communication-profile numbers that several layers share (CiA 301).
namespace canopen::cia301 {

inline constexpr int kMinNodeId = 1;
inline constexpr int kMaxNodeId = 127;

// Objects of the communication profile area (7.5.2).
inline constexpr std::uint16_t kDeviceType = 0x1000;
inline constexpr std::uint16_t kErrorRegister = 0x1001;

/// Error register bit 0: set while any error is pending.
inline constexpr std::uint8_t kGenericError = 0x01;

/// First index of the manufacturer-specific profile area; below it lie the communication objects.
inline constexpr std::uint16_t kManufacturerAreaStart = 0x2000;

}  // namespace canopen::cia301
