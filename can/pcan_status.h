#pragma once

// PCAN-Basic's status codes taken apart as the library builds them: the bus state, a handle
// error, and the remaining conditions; and the library's bus reports as SocketCAN error frames,
// so that the layers above see one kind of report whichever back-end runs.

#include <optional>
#include <string>

#include "can/can_frame.h"
#include "can/pcan_api.h"

namespace can::pcan {

/// The bus-state bits of a status; they may come with any other code.
constexpr TPCANStatus busStateOf(TPCANStatus status) {
  return status & PCAN_ERROR_ANYBUSERR;
}

/// PCAN_ERROR_ILLHW, PCAN_ERROR_ILLNET or PCAN_ERROR_ILLCLIENT when the status carries one, else 0.
constexpr TPCANStatus handleErrorOf(TPCANStatus status) {
  const TPCANStatus value = status & PCAN_ERROR_ILLHANDLE;
  return value == PCAN_ERROR_ILLHW || value == PCAN_ERROR_ILLNET || value == PCAN_ERROR_ILLCLIENT
             ? value
             : 0;
}

/// What is left once the bus state and a handle error are taken out: flags, each a condition.
constexpr TPCANStatus conditionsOf(TPCANStatus status) {
  const TPCANStatus handle = handleErrorOf(status) != 0 ? PCAN_ERROR_ILLHANDLE : 0;
  return status & ~(PCAN_ERROR_ANYBUSERR | handle);
}

/// A call that did what it was asked: nothing but the bus state (short of bus-off) and "done, with
/// irregularities".
constexpr bool succeeded(TPCANStatus status) {
  return (status & PCAN_ERROR_BUSOFF) == 0 && (conditionsOf(status) & ~PCAN_ERROR_CAUTION) == 0 &&
         handleErrorOf(status) == 0;
}

/// Only OK and the bus state leave a message in CAN_Read's buffer (a frame, or a status message
/// telling the new state); after any other status the buffer holds nothing to read.
constexpr bool carriesMessage(TPCANStatus status) {
  return (status & ~PCAN_ERROR_ANYBUSERR) == 0;
}

/// What CAN_Read's buffer holds before each read: an identifier wider than 29 bits, and a type and
/// a length no message has. A library may answer OK or a bus state and write nothing; the
/// buffer then still holds this, and no frame is made of it.
constexpr TPCANMsg unwrittenMessage() {
  TPCANMsg message{};
  message.ID = 0xFFFFFFFF;
  message.MSGTYPE = 0xFF;
  message.LEN = 0xFF;
  return message;
}

/// Whether the library wrote a message over unwrittenMessage().
constexpr bool written(const TPCANMsg& message) {
  constexpr TPCANMsg unwritten = unwrittenMessage();
  return message.ID != unwritten.ID || message.MSGTYPE != unwritten.MSGTYPE ||
         message.LEN != unwritten.LEN;
}

/// Conditions that a read tells and reception outlives: frames lost before, an invalid frame on
/// the bus, and the transmit side's own. Each is told once for as long as reads report it.
inline constexpr TPCANStatus kToldOnRead = PCAN_ERROR_OVERRUN | PCAN_ERROR_QOVERRUN |
                                           PCAN_ERROR_ILLDATA | PCAN_ERROR_XMTFULL |
                                           PCAN_ERROR_QXMTFULL | PCAN_ERROR_CAUTION;

/// What a write answers when the frame itself could not go (invalid, or not allowed in the
/// channel's mode) or when the library mixes up the receive side's news: that frame fails, the
/// channel carries on.
inline constexpr TPCANStatus kFrameRefusedOnWrite =
    PCAN_ERROR_ILLDATA | PCAN_ERROR_ILLPARAMTYPE | PCAN_ERROR_ILLPARAMVAL | PCAN_ERROR_ILLMODE |
    PCAN_ERROR_OVERRUN | PCAN_ERROR_QOVERRUN | PCAN_ERROR_QRCVEMPTY;

/// A read status after which the channel has to be initialised again: bus-off, a handle error, or
/// any condition a read does not outlive, unknown bits included; the channel is never given up.
constexpr bool lostOnRead(TPCANStatus status) {
  return (status & PCAN_ERROR_BUSOFF) != 0 || handleErrorOf(status) != 0 ||
         (conditionsOf(status) & ~(kToldOnRead | PCAN_ERROR_QRCVEMPTY)) != 0;
}

/// The same for a write: anything that is neither done, a full queue nor a refused frame.
constexpr bool lostOnWrite(TPCANStatus status) {
  constexpr TPCANStatus kFull = PCAN_ERROR_XMTFULL | PCAN_ERROR_QXMTFULL | PCAN_ERROR_CAUTION;
  return (status & PCAN_ERROR_BUSOFF) != 0 || handleErrorOf(status) != 0 ||
         (conditionsOf(status) & ~(kFull | kFrameRefusedOnWrite)) != 0;
}

/// The bus's own words for a status, part by part, for a library that gives no text.
std::string fallbackText(TPCANStatus status);

/// The error frame that tells a change of bus state (the PCAN_ERROR_ANYBUSERR bits of two
/// statuses), as SocketCAN's drivers send it; nothing when the state stays the same.
std::optional<CanFrame> busStateChange(TPCANStatus before, TPCANStatus now);

/// A PCAN_MESSAGE_ERRFRAME message as a SocketCAN protocol error frame with the error counters.
CanFrame errorFrameOf(const TPCANMsg& message);

/// The status that a PCAN_MESSAGE_STATUS message reports.
TPCANStatus statusOf(const TPCANMsg& message);

}  // namespace can::pcan
