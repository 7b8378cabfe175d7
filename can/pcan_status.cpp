/*
 * Turns PCAN-Basic statuses and messages into text and SocketCAN-style error frames. Text is built
 * piece by piece from two tables. Bus-state changes are compared as severity levels. Error and
 * status messages are read field by field from their identifier and data bytes.
 */
#include "can/pcan_status.h"

#include <array>

namespace can::pcan {
namespace {

struct StatusName {
  TPCANStatus status;
  const char* text;
};

// Handle errors are whole values inside PCAN_ERROR_ILLHANDLE, not single bits, so they are matched
// by equality against handleErrorOf.
constexpr std::array kHandleTexts{
    StatusName{PCAN_ERROR_ILLHW, "no such PCAN adapter (is it plugged in?)"},
    StatusName{PCAN_ERROR_ILLNET, "invalid PCAN net"},
    StatusName{PCAN_ERROR_ILLCLIENT, "invalid PCAN client"},
};

// Single bits, in the order they are told.
constexpr std::array kFlagTexts{
    StatusName{PCAN_ERROR_XMTFULL, "the CAN controller's transmit buffer is full"},
    StatusName{PCAN_ERROR_OVERRUN, "the CAN controller was read too late, frames were lost"},
    StatusName{PCAN_ERROR_BUSLIGHT, "bus errors: an error counter reached the light limit"},
    StatusName{PCAN_ERROR_BUSHEAVY, "bus errors: an error counter reached the heavy limit"},
    StatusName{PCAN_ERROR_BUSPASSIVE, "bus errors: the CAN controller is error passive"},
    StatusName{PCAN_ERROR_BUSOFF, "bus errors: the CAN controller is bus-off"},
    StatusName{PCAN_ERROR_QRCVEMPTY, "the receive queue is empty"},
    StatusName{PCAN_ERROR_QOVERRUN, "the receive queue overflowed, frames were lost"},
    StatusName{PCAN_ERROR_QXMTFULL, "the transmit queue is full"},
    StatusName{PCAN_ERROR_REGTEST, "the CAN controller failed its register test"},
    StatusName{PCAN_ERROR_NODRIVER, "the PCAN driver is not loaded"},
    StatusName{PCAN_ERROR_HWINUSE, "the adapter is in use by another program"},
    StatusName{PCAN_ERROR_NETINUSE, "the PCAN net is in use by another program"},
    StatusName{PCAN_ERROR_RESOURCE, "the driver could not create a resource"},
    StatusName{PCAN_ERROR_ILLPARAMTYPE, "invalid parameter"},
    StatusName{PCAN_ERROR_ILLPARAMVAL, "invalid parameter value"},
    StatusName{PCAN_ERROR_UNKNOWN, "unknown error"},
    StatusName{PCAN_ERROR_ILLDATA, "invalid data, function or action"},
    StatusName{PCAN_ERROR_ILLMODE, "the operation is not allowed in the channel's mode"},
    StatusName{PCAN_ERROR_CAUTION, "the operation succeeded with irregularities"},
    StatusName{PCAN_ERROR_INITIALIZE, "the channel is not initialised"},
    StatusName{PCAN_ERROR_ILLOPERATION, "invalid operation"},
};

// Joins the parts with "; ", with no separator before the first part.
void append(std::string& text, const char* part) {
  text += (text.empty() ? "" : "; ") + std::string(part);
}

}  // namespace

std::string fallbackText(TPCANStatus status) {
  std::string text;
  const TPCANStatus handle = handleErrorOf(status);
  for (const auto& entry : kHandleTexts) {
    if (entry.status == handle) append(text, entry.text);
  }
  // When a handle error is present, its whole PCAN_ERROR_ILLHANDLE field is cleared, so that its
  // bits are not also named as flags.
  TPCANStatus rest = status & ~(handle != 0 ? PCAN_ERROR_ILLHANDLE : 0);
  const TPCANStatus flags = rest;
  for (const auto& entry : kFlagTexts) {
    if ((flags & entry.status) != 0) {
      append(text, entry.text);
      // Each named bit is cleared from rest, so any bits left over are ones without a text.
      rest &= ~entry.status;
    }
  }
  // A status with any unnamed bit, or with nothing named (0 included), gets the generic text
  // instead of a partial one.
  return rest == 0 && !text.empty() ? text : "unknown PCAN status";
}

std::optional<CanFrame> busStateChange(TPCANStatus before, TPCANStatus now) {
  // Only the most severe bit counts: bus-off outranks passive, which outranks light or heavy.
  const auto level = [](TPCANStatus status) {
    if ((status & PCAN_ERROR_BUSOFF) != 0) return 3;
    if ((status & PCAN_ERROR_BUSPASSIVE) != 0) return 2;
    if ((status & (PCAN_ERROR_BUSLIGHT | PCAN_ERROR_BUSHEAVY)) != 0) return 1;
    return 0;
  };
  // Equal levels map to -1 and give no frame. For example, going from light to heavy is level 1 to
  // level 1.
  switch (level(now) == level(before) ? -1 : level(now)) {
    case 0:
      return makeErrorFrame(kErrorClassController, kControllerActive);
    case 1:
      return makeErrorFrame(kErrorClassController, kControllerRxWarning | kControllerTxWarning);
    case 2:
      return makeErrorFrame(kErrorClassController, kControllerRxPassive | kControllerTxPassive);
    case 3:
      return makeErrorFrame(kErrorClassBusOff);
    default:
      return std::nullopt;
  }
}

CanFrame errorFrameOf(const TPCANMsg& message) {
  // linux/can/error.h: data[2] the kind of protocol violation, data[6..7] the counters.
  constexpr std::uint16_t kCounters = 0x0200;
  constexpr std::uint8_t kViolationBit = 0x01;
  constexpr std::uint8_t kViolationForm = 0x02;
  constexpr std::uint8_t kViolationStuff = 0x04;
  constexpr std::uint8_t kViolationWhileSending = 0x80;
  CanFrame frame = makeErrorFrame(kErrorClassProtocol | kErrorClassBusError | kCounters);
  std::uint8_t violation = 0;
  if ((message.ID & kErrorFrameBit) != 0) violation |= kViolationBit;
  if ((message.ID & kErrorFrameForm) != 0) violation |= kViolationForm;
  if ((message.ID & kErrorFrameStuff) != 0) violation |= kViolationStuff;
  // A DATA[0] of 0 sets the while-sending bit, and a message with no data leaves it clear.
  if (message.LEN >= 1 && message.DATA[0] == 0) violation |= kViolationWhileSending;
  frame.data[2] = violation;
  // The counters are taken only when at least four bytes came, with DATA[2] and DATA[3] swapped
  // into data[7] and data[6].
  if (message.LEN >= 4) {
    frame.data[6] = message.DATA[3];
    frame.data[7] = message.DATA[2];
  }
  return frame;
}

TPCANStatus statusOf(const TPCANMsg& message) {
  TPCANStatus status = 0;
  // DATA[0] is the most significant byte, so the bytes 00 00 00 04 give the status 0x00000004.
  for (int i = 0; i < 4; ++i) status = (status << 8) | message.DATA[i];
  return status;
}

}  // namespace can::pcan
