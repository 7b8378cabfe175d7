/*
 * Decodes EMCY and boot-up frames and formats an emergency for people. emergencyFrom and
 * bootUpFrom each check the error flag, ID range and length before reading any data byte.
 * emergencyText builds its line from the texts in cia402_text.h.
 */
#include "canopen/emcy.h"

#include <cstdio>

#include "canopen/cia402_text.h"
#include "canopen/nmt.h"
#include "dictionary/cia301.h"

namespace canopen {

std::optional<Emergency> emergencyFrom(const can::CanFrame& frame) {
  if (frame.error || frame.id < dictionary::cia301::kSyncId + dictionary::cia301::kMinNodeId ||
      frame.id > dictionary::cia301::kSyncId + dictionary::cia301::kMaxNodeId || frame.length < 3) {
    return std::nullopt;
  }
  Emergency emergency;
  emergency.node = static_cast<std::uint8_t>(frame.id - dictionary::cia301::kSyncId);
  // The error code is little-endian in bytes 0 and 1: data 11 86 gives 0x8611.
  emergency.code = static_cast<std::uint16_t>(frame.data[0] | frame.data[1] << 8);
  emergency.errorRegister = frame.data[2];
  // The bytes after the register are manufacturer data; a 3-byte frame gives length 0.
  emergency.manufacturerLength = frame.length - 3u;
  for (std::size_t i = 0; i < emergency.manufacturerLength; ++i)
    emergency.manufacturer[i] = frame.data[3 + i];
  return emergency;
}

std::string emergencyText(const Emergency& emergency) {
  char head[48];
  std::snprintf(head, sizeof head, "EMCY 0x%04X ", emergency.code);
  char reg[8];
  std::snprintf(reg, sizeof reg, "0x%02X", emergency.errorRegister);
  std::string text = head + errorCodeText(emergency.code) + ", error register " + reg + " (" +
                     errorRegisterText(emergency.errorRegister) + ")";
  // The manufacturer part is left out when the frame carried none.
  if (emergency.manufacturerLength > 0) {
    text += ", manufacturer data";
    for (std::size_t i = 0; i < emergency.manufacturerLength; ++i) {
      char byte[4];
      std::snprintf(byte, sizeof byte, " %02X", emergency.manufacturer[i]);
      text += byte;
    }
  }
  return text;
}

std::optional<int> bootUpFrom(const can::CanFrame& frame) {
  if (frame.error || frame.id < kHeartbeatBase + dictionary::cia301::kMinNodeId ||
      frame.id > kHeartbeatBase + dictionary::cia301::kMaxNodeId || frame.length < 1 ||
      frame.data[0] != static_cast<std::uint8_t>(NmtState::BootUp)) {
    return std::nullopt;
  }
  return frame.id - kHeartbeatBase;
}

}  // namespace canopen
