#include "library_answers.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace standin {

using namespace can::pcan;

namespace {

// Writes exactly 4 bytes; a larger buffer keeps its bytes past the fourth, and a smaller one or
// null gets ILLPARAMVAL with nothing written.
TPCANStatus giveNumber(std::uint32_t value, void* buffer, std::uint32_t length) {
  if (buffer == nullptr || length < sizeof value) return PCAN_ERROR_ILLPARAMVAL;
  std::memcpy(buffer, &value, sizeof value);
  return PCAN_ERROR_OK;
}

// The target changes only when the 4 bytes read hold exactly OFF or ON; any other value or a short
// buffer leaves the old setting in place.
TPCANStatus takeOnOff(const void* buffer, std::uint32_t length, std::uint32_t& value) {
  std::uint32_t given = 0;
  if (buffer == nullptr || length < sizeof given) return PCAN_ERROR_ILLPARAMVAL;
  std::memcpy(&given, buffer, sizeof given);
  if (given != PCAN_PARAMETER_OFF && given != PCAN_PARAMETER_ON) return PCAN_ERROR_ILLPARAMVAL;
  value = given;
  return PCAN_ERROR_OK;
}

struct Text {
  TPCANStatus status;
  const char* text;
};

// Looked up by exact equality with the whole status, not by its bits, so a status that combines
// two listed codes finds no entry here.
constexpr std::array kTexts{
    Text{PCAN_ERROR_OK, "No error"},
    Text{PCAN_ERROR_XMTFULL, "Transmit buffer in CAN controller is full"},
    Text{PCAN_ERROR_OVERRUN, "CAN controller was read too late"},
    Text{PCAN_ERROR_BUSLIGHT, "Bus error: an error counter reached the 'light' limit"},
    Text{PCAN_ERROR_BUSHEAVY, "Bus error: an error counter reached the 'heavy' limit"},
    Text{PCAN_ERROR_BUSPASSIVE, "Bus error: the CAN controller is error passive"},
    Text{PCAN_ERROR_BUSOFF, "Bus error: the CAN controller is in bus-off state"},
    Text{PCAN_ERROR_QRCVEMPTY, "Receive queue is empty"},
    Text{PCAN_ERROR_QOVERRUN, "Receive queue was read too late"},
    Text{PCAN_ERROR_QXMTFULL, "Transmit queue is full"},
    Text{PCAN_ERROR_REGTEST, "Test of the CAN controller hardware registers failed"},
    Text{PCAN_ERROR_NODRIVER, "Driver not loaded"},
    Text{PCAN_ERROR_HWINUSE, "Hardware already in use by a net"},
    Text{PCAN_ERROR_NETINUSE, "A client is already connected to the net"},
    Text{PCAN_ERROR_ILLHW, "Hardware handle is invalid"},
    Text{PCAN_ERROR_ILLNET, "Net handle is invalid"},
    Text{PCAN_ERROR_ILLCLIENT, "Client handle is invalid"},
    Text{PCAN_ERROR_RESOURCE, "Resource (FIFO, client, timeout) cannot be created"},
    Text{PCAN_ERROR_ILLPARAMTYPE, "Invalid parameter"},
    Text{PCAN_ERROR_ILLPARAMVAL, "Invalid parameter value"},
    Text{PCAN_ERROR_UNKNOWN, "Unknown error"},
    Text{PCAN_ERROR_ILLDATA, "Invalid data, function, or action"},
    Text{PCAN_ERROR_ILLMODE, "Driver object state is wrong for the attempted operation"},
    Text{PCAN_ERROR_CAUTION, "Operation carried out, but irregularities were registered"},
    Text{PCAN_ERROR_INITIALIZE, "Channel is not initialized"},
    Text{PCAN_ERROR_ILLOPERATION, "Invalid operation"},
};

// Neutral (the system's), German, English, Spanish, Italian, French.
constexpr std::array<std::uint16_t, 6> kLanguages{0x00, 0x07, 0x09, 0x0A, 0x10, 0x0C};

}  // namespace

bool libraryValue(TPCANHandle channel, TPCANParameter parameter, bool exists, bool occupied,
                  void* buffer, std::uint32_t length, TPCANStatus& status, const char* version) {
  if (parameter == PCAN_API_VERSION && channel == PCAN_NONEBUS) {
    const std::size_t size = std::strlen(version) + 1;
    status = buffer == nullptr || length < size ? PCAN_ERROR_ILLPARAMVAL : PCAN_ERROR_OK;
    if (status == PCAN_ERROR_OK) std::memcpy(buffer, version, size);
    return true;
  }
  // Nonexistence wins over occupation, so a channel that does not exist always reads as
  // unavailable.
  if (parameter == PCAN_CHANNEL_CONDITION) {
    const std::uint32_t condition = !exists    ? PCAN_CHANNEL_UNAVAILABLE
                                    : occupied ? PCAN_CHANNEL_OCCUPIED
                                               : PCAN_CHANNEL_AVAILABLE;
    status = giveNumber(condition, buffer, length);
    return true;
  }
  return false;
}

// Every value goes out as a 32-bit number through giveNumber; any parameter outside these six gets
// ILLPARAMTYPE.
TPCANStatus ChannelSettings::get(TPCANParameter parameter, void* buffer,
                                 std::uint32_t length) const {
  switch (parameter) {
    case PCAN_DEVICE_ID:
      return giveNumber(deviceId_, buffer, length);
    case PCAN_LISTEN_ONLY:
      return giveNumber(listenOnly_, buffer, length);
    case PCAN_ALLOW_ERROR_FRAMES:
      return giveNumber(errorFrames_, buffer, length);
    case PCAN_ALLOW_STATUS_FRAMES:
      return giveNumber(statusFrames_, buffer, length);
    case PCAN_ALLOW_RTR_FRAMES:
      return giveNumber(rtrFrames_, buffer, length);
    case PCAN_MESSAGE_FILTER:
      return giveNumber(filter_, buffer, length);
    default:
      return PCAN_ERROR_ILLPARAMTYPE;
  }
}

TPCANStatus ChannelSettings::set(TPCANParameter parameter, const void* buffer,
                                 std::uint32_t length) {
  switch (parameter) {
    case PCAN_DEVICE_ID: {
      // The device ID takes any 32-bit value, unlike the on/off settings below.
      if (buffer == nullptr || length < sizeof deviceId_) return PCAN_ERROR_ILLPARAMVAL;
      std::memcpy(&deviceId_, buffer, sizeof deviceId_);
      return PCAN_ERROR_OK;
    }
    case PCAN_LISTEN_ONLY:
      return takeOnOff(buffer, length, listenOnly_);
    case PCAN_ALLOW_ERROR_FRAMES:
      return takeOnOff(buffer, length, errorFrames_);
    case PCAN_ALLOW_STATUS_FRAMES:
      return takeOnOff(buffer, length, statusFrames_);
    case PCAN_ALLOW_RTR_FRAMES:
      return takeOnOff(buffer, length, rtrFrames_);
    // Only open or closed can be set here; the custom mode comes solely from filterMessages, and
    // clearing the ranges makes its next call start from an empty list.
    case PCAN_MESSAGE_FILTER: {
      std::uint32_t filter = 0;
      if (buffer == nullptr || length < sizeof filter) return PCAN_ERROR_ILLPARAMVAL;
      std::memcpy(&filter, buffer, sizeof filter);
      if (filter != PCAN_FILTER_OPEN && filter != PCAN_FILTER_CLOSE) return PCAN_ERROR_ILLPARAMVAL;
      filter_ = filter;
      ranges_.clear();
      return PCAN_ERROR_OK;
    }
    default:
      return PCAN_ERROR_ILLPARAMTYPE;
  }
}

TPCANStatus ChannelSettings::filterMessages(std::uint32_t from, std::uint32_t to, TPCANMode mode) {
  // The highest identifier follows the mode: from 0x100 to 0x800 in standard mode fails because
  // 0x800 exceeds 0x7FF, while the same range in extended mode is taken.
  const std::uint32_t highest = mode == PCAN_MODE_EXTENDED ? 0x1FFFFFFF : 0x7FF;
  if ((mode != PCAN_MODE_STANDARD && mode != PCAN_MODE_EXTENDED) || from > to || to > highest) {
    return PCAN_ERROR_ILLPARAMVAL;
  }
  // The first range after an open or closed filter replaces whatever ranges were kept; later calls
  // only append, duplicates included.
  if (filter_ != PCAN_FILTER_CUSTOM) ranges_.clear();
  filter_ = PCAN_FILTER_CUSTOM;
  ranges_.push_back({from, to, mode == PCAN_MODE_EXTENDED});
  return PCAN_ERROR_OK;
}

// Error and status frames are decided by their own switches before the filter is consulted, so no
// filter mode or range ever holds them back or lets them through.
bool ChannelSettings::passes(const TPCANMsg& message) const {
  if ((message.MSGTYPE & PCAN_MESSAGE_ERRFRAME) != 0) return errorFrames_ == PCAN_PARAMETER_ON;
  if ((message.MSGTYPE & PCAN_MESSAGE_STATUS) != 0) return statusFrames_ == PCAN_PARAMETER_ON;
  // A remote frame with remote frames allowed goes on to the filter like a data frame.
  if ((message.MSGTYPE & PCAN_MESSAGE_RTR) != 0 && rtrFrames_ == PCAN_PARAMETER_OFF) return false;
  if (filter_ == PCAN_FILTER_OPEN) return true;
  if (filter_ == PCAN_FILTER_CLOSE) return false;
  // A standard range lets in extended identifiers of the same range too, as the library's does.
  const bool extended = (message.MSGTYPE & PCAN_MESSAGE_EXTENDED) != 0;
  for (const auto& range : ranges_) {
    // An extended range passes only extended messages: a standard range 0x100 to 0x1FF lets an
    // extended 0x150 through, but an extended range of the same bounds refuses a standard 0x150.
    if ((!range.extended || extended) && message.ID >= range.from && message.ID <= range.to) {
      return true;
    }
  }
  return false;
}

// Any type bit besides remote and extended, such as a status or error-frame bit, makes the message
// unwritable, as does a length above 8.
bool writable(const TPCANMsg& message) {
  constexpr TPCANMessageType kKnown = PCAN_MESSAGE_RTR | PCAN_MESSAGE_EXTENDED;
  if ((message.MSGTYPE & ~kKnown) != 0 || message.LEN > 8) return false;
  const bool extended = (message.MSGTYPE & PCAN_MESSAGE_EXTENDED) != 0;
  return message.ID <= (extended ? 0x1FFFFFFFu : 0x7FFu);
}

// The language is checked before the code, so an unknown language returns ILLPARAMVAL without
// writing any text.
TPCANStatus errorText(TPCANStatus error, std::uint16_t language, char* buffer) {
  if (buffer == nullptr) return PCAN_ERROR_ILLPARAMVAL;
  bool known = false;
  for (const auto code : kLanguages) known = known || code == language;
  if (!known) return PCAN_ERROR_ILLPARAMVAL;
  for (const auto& entry : kTexts) {
    if (entry.status == error) {
      std::snprintf(buffer, kErrorTextSize, "%s", entry.text);
      return PCAN_ERROR_OK;
    }
  }
  // An unknown code still gets a text in the buffer, yet the status is ILLPARAMVAL.
  std::snprintf(buffer, kErrorTextSize, "Undefined error code: 0x%X", static_cast<unsigned>(error));
  return PCAN_ERROR_ILLPARAMVAL;
}

// A null buffer or the Nothing fill writes nothing, even for a status that would carry a message.
void fillAfter(TPCANStatus status, TPCANMsg* message, BufferFill fill, const TPCANMsg& last) {
  if (message == nullptr || fill == BufferFill::Nothing) return;
  // OK or bus-state bits alone become a status message holding the status most significant byte
  // first: 0x12345678 gives DATA 12 34 56 78 with LEN 4.
  if ((status & ~PCAN_ERROR_ANYBUSERR) == 0) {
    *message = TPCANMsg{};
    message->MSGTYPE = PCAN_MESSAGE_STATUS;
    message->LEN = 4;
    for (int i = 0; i < 4; ++i)
      message->DATA[i] = static_cast<std::uint8_t>(status >> (24 - 8 * i));
    return;
  }
  switch (fill) {
    case BufferFill::Untouched:
    case BufferFill::Nothing:
      return;
    case BufferFill::Phantom:
      *message = TPCANMsg{};
      return;
    case BufferFill::Repeat:
      *message = last;
      return;
    case BufferFill::Garbage:
      std::memset(message, 0xA5, sizeof *message);
      return;
  }
}

// The count in milliseconds is split: its low 32 bits go to millis and the next 16 to
// millis_overflow; 5000123456 microseconds give millis 5000123, overflow 0 and micros 456.
TPCANTimestamp timestampNow() {
  // The steady clock counts from the system's start, as the library's timestamps do.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  const auto millis = static_cast<std::uint64_t>(micros / 1000);
  TPCANTimestamp timestamp{};
  timestamp.millis = static_cast<std::uint32_t>(millis);
  timestamp.millis_overflow = static_cast<std::uint16_t>(millis >> 32);
  timestamp.micros = static_cast<std::uint16_t>(micros % 1000);
  return timestamp;
}

// Entries are appended, so several forces on one function answer in the order they were given.
void ForcedStatuses::force(const std::string& function, TPCANStatus status, int calls) {
  const std::lock_guard lock(mutex_);
  forced_[function].push_back({status, calls});
}

// Only the front entry answers; a positive count drops it on reaching 0, while -1 never counts
// down, so entries behind it wait until clear. Forcing A for 2 calls and then B for 1 answers A,
// A, B, then false.
bool ForcedStatuses::take(const std::string& function, TPCANStatus& status) {
  const std::lock_guard lock(mutex_);
  const auto found = forced_.find(function);
  if (found == forced_.end() || found->second.empty()) return false;
  auto& next = found->second.front();
  status = next.status;
  if (next.calls > 0 && --next.calls == 0) found->second.erase(found->second.begin());
  return true;
}

// Drops the forces of every function at once, unlimited ones included.
void ForcedStatuses::clear() {
  const std::lock_guard lock(mutex_);
  forced_.clear();
}

}  // namespace standin
