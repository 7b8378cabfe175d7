/*
 * Turns CiA 402 and CiA 301 numbers into words for people: drive states, StatusWord bits, modes of
 * operation, emergency error codes, error register bits and NMT states. Every function maps a
 * number through a switch or a constant table and has a fallback text for values it does not know.
 * Bits 12 and 13 of the StatusWord are named from the mode of operation passed in. Error codes are
 * looked up exactly first and otherwise described by their class, the top hexadecimal digit.
 */
#include "canopen/cia402_text.h"

#include <array>
#include <cstdio>

#include "canopen/cia402.h"
#include "canopen/nmt.h"

namespace canopen {

namespace {

struct CodeText {
  std::uint16_t code;
  std::string_view text;
};

// The codes CiA 402 and CiA 301 give for the faults drives report most.
constexpr std::array kErrorCodes{
    CodeText{0x0000, "No error"},
    CodeText{0x1000, "Generic error"},
    CodeText{0x2310, "Continuous over-current"},
    CodeText{0x2311, "Continuous over-current, device internal"},
    CodeText{0x2320, "Short circuit or earth leakage"},
    CodeText{0x2330, "Earth leakage"},
    CodeText{0x2340, "Short circuit"},
    CodeText{0x3110, "Mains over-voltage"},
    CodeText{0x3120, "Mains under-voltage"},
    CodeText{0x3130, "Phase failure"},
    CodeText{0x3210, "DC link over-voltage"},
    CodeText{0x3220, "DC link under-voltage"},
    CodeText{0x4110, "Excess ambient temperature"},
    CodeText{0x4210, "Excess device temperature"},
    CodeText{0x4310, "Excess drive temperature"},
    CodeText{0x5112, "Supply voltage low"},
    CodeText{0x5530, "Data storage error"},
    CodeText{0x6010, "Software reset (watchdog)"},
    CodeText{0x6320, "Parameter error"},
    CodeText{0x7110, "Brake chopper failure"},
    CodeText{0x7120, "Motor error"},
    CodeText{0x7121, "Motor blocked"},
    CodeText{0x7122, "Motor error or commutation malfunction"},
    CodeText{0x7305, "Incremental sensor 1 fault"},
    CodeText{0x7310, "Speed sensor error"},
    CodeText{0x7320, "Position sensor error"},
    CodeText{0x8110, "CAN overrun (objects lost)"},
    CodeText{0x8120, "CAN in error passive mode"},
    CodeText{0x8130, "Life guard or heartbeat error"},
    CodeText{0x8140, "Recovered from bus off"},
    CodeText{0x8210, "PDO not processed due to length error"},
    CodeText{0x8311, "Excess torque"},
    CodeText{0x8400, "Velocity speed controller"},
    CodeText{0x8611, "Following error"},
    CodeText{0x8612, "Reference limit"},
    CodeText{0x9000, "External error"},
    CodeText{0xFF00, "Device specific"},
};

// Indexed by code >> 12; sixteen entries cover every 16-bit code.
constexpr std::array<std::string_view, 16> kClasses{
    "Error reset or no error",   // 0x0xxx
    "Generic error",             // 0x1xxx
    "Current error",             // 0x2xxx
    "Voltage error",             // 0x3xxx
    "Temperature error",         // 0x4xxx
    "Device hardware error",     // 0x5xxx
    "Device software error",     // 0x6xxx
    "Additional modules error",  // 0x7xxx
    "Monitoring error",          // 0x8xxx
    "External error",            // 0x9xxx
    "Unassigned error",
    "Unassigned error",
    "Unassigned error",
    "Unassigned error",
    "Unassigned error",
    "Additional functions or device specific error",
};

}  // namespace

std::string_view driveStateText(cia402::DriveState state) {
  using cia402::DriveState;
  switch (state) {
    case DriveState::NotReadyToSwitchOn:
      return "Not ready to switch on";
    case DriveState::SwitchOnDisabled:
      return "Switch on disabled";
    case DriveState::ReadyToSwitchOn:
      return "Ready to switch on";
    case DriveState::SwitchedOn:
      return "Switched on";
    case DriveState::OperationEnabled:
      return "Operation enabled";
    case DriveState::QuickStopActive:
      return "Quick stop active";
    case DriveState::FaultReactionActive:
      return "Fault reaction active";
    case DriveState::Fault:
      return "Fault";
    case DriveState::NoState:
      // Breaks out to the text below, which also covers a value outside the enumerators.
      break;
  }
  return "no CiA 402 state";
}

std::string_view driveStateText(std::uint16_t statusWord) {
  return driveStateText(cia402::driveStateOf(statusWord));
}

// With no mode, or a mode other than profile position and homing, bits 12 and 13 get generic
// names; a bit above 15 gives an empty text.
std::string_view statusBitName(unsigned bit, std::optional<std::int8_t> mode) {
  // CiA 402-2, 6.2.2: bits 12 and 13 mean different things in each mode.
  static constexpr std::array<std::string_view, 16> kBits{"ready to switch on",
                                                          "switched on",
                                                          "operation enabled",
                                                          "fault",
                                                          "voltage enabled",
                                                          "quick stop",
                                                          "switch on disabled",
                                                          "warning",
                                                          "manufacturer bit 8",
                                                          "remote",
                                                          "target reached",
                                                          "internal limit active",
                                                          "",
                                                          "",
                                                          "manufacturer bit 14",
                                                          "manufacturer bit 15"};
  if (bit == 12 || bit == 13) {
    if (mode == cia402::kModeProfilePosition)
      return bit == 12 ? "set-point acknowledge" : "following error";
    if (mode == cia402::kModeHoming) return bit == 12 ? "homing attained" : "homing error";
    return bit == 12 ? "mode-specific bit 12" : "mode-specific bit 13";
  }
  // The empty entries 12 and 13 are never reached, as those bits are handled above.
  return bit < kBits.size() ? kBits[bit] : "";
}

// Lists the set bits from bit 0 upward, comma-separated; 0x0237 in profile position mode gives
// "ready to switch on, switched on, operation enabled, voltage enabled, quick stop, remote", and 0
// gives "none".
std::string statusBitsText(std::uint16_t statusWord, std::optional<std::int8_t> mode) {
  std::string text;
  for (unsigned bit = 0; bit < 16; ++bit) {
    if ((statusWord >> bit & 1) == 0) continue;
    if (!text.empty()) text += ", ";
    text += statusBitName(bit, mode);
  }
  return text.empty() ? "none" : text;
}

std::string modeOfOperationText(std::int8_t mode) {
  switch (mode) {
    case cia402::kModeNone:
      return "No mode";
    case cia402::kModeProfilePosition:
      return "Profile position";
    case 2:
      return "Velocity";
    case 3:
      return "Profile velocity";
    case 4:
      return "Profile torque";
    case cia402::kModeHoming:
      return "Homing";
    case 7:
      return "Interpolated position";
    case 8:
      return "Cyclic synchronous position";
    case 9:
      return "Cyclic synchronous velocity";
    case 10:
      return "Cyclic synchronous torque";
    default:
      break;
  }
  // Negative modes are manufacturer-specific; std::to_string sees the int8_t promoted to int, so
  // -3 gives "manufacturer-specific mode -3", not a character.
  if (mode < 0) return "manufacturer-specific mode " + std::to_string(mode);
  return "mode " + std::to_string(mode);
}

// The exact table is searched first; 0x2350 is not in it and falls to its class, giving "Current
// error (class 0x2xxx)".
std::string errorCodeText(std::uint16_t code) {
  for (const CodeText& known : kErrorCodes)
    if (known.code == code) return std::string(known.text);
  char hex[8];
  // code >> 12 is one digit, so the text is at most seven characters plus the terminator and fits
  // in hex.
  std::snprintf(hex, sizeof hex, "0x%Xxxx", code >> 12);
  return std::string(kClasses[code >> 12]) + " (class " + hex + ")";
}

std::string errorRegisterText(std::uint8_t reg) {
  // CiA 301, 7.5.2.2: bit 6 is reserved.
  static constexpr std::array<std::string_view, 8> kBits{
      "generic",       "current",        "voltage",  "temperature",
      "communication", "device profile", "reserved", "manufacturer-specific"};
  // Zero is "none" before the loop, which would otherwise return an empty text.
  if (reg == 0) return "none";
  std::string text;
  // Lists set bits from bit 0 upward: 0x11 gives "generic, communication".
  for (unsigned bit = 0; bit < 8; ++bit) {
    if ((reg >> bit & 1) == 0) continue;
    if (!text.empty()) text += ", ";
    text += kBits[bit];
  }
  return text;
}

std::string nmtStateText(std::uint8_t state) {
  // Any byte is cast; one that matches none of the four cases falls past the switch.
  switch (static_cast<NmtState>(state)) {
    case NmtState::BootUp:
      return "Boot-up";
    case NmtState::Stopped:
      return "Stopped";
    case NmtState::Operational:
      return "Operational";
    case NmtState::PreOperational:
      return "Pre-operational";
  }
  // std::to_string sees the uint8_t promoted, so the number itself is printed.
  return "unknown state " + std::to_string(state);
}

}  // namespace canopen
