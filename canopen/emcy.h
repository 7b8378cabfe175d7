#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "can/can_frame.h"

/// Emergency messages (EMCY, CiA 301, 7.2.7): what a device sends once when an error occurs
/// and once more (code 0x0000) when the error is gone.
namespace canopen {

struct Emergency {
  std::uint8_t node = 0;
  std::uint16_t code = 0;          ///< error code, CiA 301 and CiA 402 ranges
  std::uint8_t errorRegister = 0;  ///< 0x1001 at the time of the error
  std::array<std::uint8_t, 5> manufacturer{};
  std::size_t manufacturerLength = 0;  ///< bytes of `manufacturer` the frame carried

  /// Code 0x0000: the device's errors are reset.
  bool resetsErrors() const { return code == 0; }
};

/// The emergency in a frame from 0x081 to 0x0FF with at least the code and the register;
/// nullopt for any other frame.
std::optional<Emergency> emergencyFrom(const can::CanFrame& frame);

/// "EMCY 0x8611 Following error, error register 0x01 (generic), manufacturer data 00 00 00 00 00"
std::string emergencyText(const Emergency& emergency);

/// A boot-up message (0x701 to 0x77F, state byte 0): the node ID, else nullopt.
std::optional<int> bootUpFrom(const can::CanFrame& frame);

}  // namespace canopen
