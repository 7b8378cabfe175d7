#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "canopen/cia402_state.h"

/// CiA 402 and CiA 301 values in the words a technician reads them in.
namespace canopen {

/// A state of the power state machine by its CiA 402 name, e.g. "Switch on disabled".
std::string_view driveStateText(cia402::DriveState state);
/// The state that a StatusWord (0x6041) shows, by name.
std::string_view driveStateText(std::uint16_t statusWord);

/// The name of one StatusWord bit (0 to 15), e.g. "target reached"; bits 12 and 13 by the mode
/// ("set-point acknowledge" in profile position, "homing attained" in homing, "mode-specific
/// bit 12" in others or when the mode is not known).
std::string_view statusBitName(unsigned bit, std::optional<std::int8_t> mode);

/// The set bits of a StatusWord by name, lowest first, comma-separated; "none" for 0.
std::string statusBitsText(std::uint16_t statusWord, std::optional<std::int8_t> mode);

/// A mode of operation (0x6060/0x6061), e.g. "Profile position"; "manufacturer-specific mode -3"
/// below zero, "mode 42" for a value CiA 402 does not define.
std::string modeOfOperationText(std::int8_t mode);

/// An error code of 0x603F or of an EMCY message, e.g. "Following error"; a code without a text
/// of its own is named by its class ("Voltage error (class 0x3xxx)"); 0 is "No error".
std::string errorCodeText(std::uint16_t code);

/// The bits of the error register (0x1001), e.g. "generic, current"; "none" for 0.
std::string errorRegisterText(std::uint8_t reg);

/// An NMT state of a heartbeat or node-guarding message, e.g. "Pre-operational".
std::string nmtStateText(std::uint8_t state);

}  // namespace canopen
