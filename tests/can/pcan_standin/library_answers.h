#pragma once

// What both stand-ins answer as PEAK's PCAN-Basic library does, apart from their messages: the
// library's version, the per-channel settings that clients set and read back, the message filter,
// error texts, timestamps, and statuses a test forces onto any function.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "can/pcan_api.h"

namespace standin {

using can::pcan::TPCANMsg;
using can::pcan::TPCANParameter;
using can::pcan::TPCANStatus;
using can::pcan::TPCANTimestamp;

inline constexpr const char* kApiVersion = "4.8.0.0";

/// The library's answer for parameters that need no initialised channel (PCAN_API_VERSION on
/// PCAN_NONEBUS, `version`; PCAN_CHANNEL_CONDITION); false when `parameter` is none of them.
bool libraryValue(can::pcan::TPCANHandle channel, TPCANParameter parameter, bool exists,
                  bool occupied, void* buffer, std::uint32_t length, TPCANStatus& status,
                  const char* version = kApiVersion);

/// What CAN_Read leaves in the caller's buffer with a status that carries no message. The library
/// documents no content, so a client that reads it anyway must be caught: by default the stand-ins
/// leave what a cleared buffer looks like, an NMT frame of no bytes.
enum class BufferFill : int {
  Untouched = 0,
  Phantom = 1,  ///< ID 0, standard, no data
  Repeat = 2,   ///< the message the last successful read delivered
  Garbage = 3,  ///< every byte 0xA5
  /// Nothing written whatever the status, a bus state that carries a message included.
  Nothing = 4,
};

/// Writes into `message` what a read answering `status` leaves there: a status message telling
/// the status when the status carries one (a forced OK or bus state), else `fill`.
void fillAfter(TPCANStatus status, TPCANMsg* message, BufferFill fill, const TPCANMsg& last);

/// The settings of one initialised channel, as CAN_GetValue, CAN_SetValue and
/// CAN_FilterMessages see them.
class ChannelSettings {
 public:
  /// PCAN_ERROR_ILLPARAMTYPE for a parameter it does not know.
  TPCANStatus get(TPCANParameter parameter, void* buffer, std::uint32_t length) const;
  TPCANStatus set(TPCANParameter parameter, const void* buffer, std::uint32_t length);
  /// The first call closes the filter to everything but its range; later ones widen it.
  TPCANStatus filterMessages(std::uint32_t from, std::uint32_t to, can::pcan::TPCANMode mode);
  /// Whether a received message reaches CAN_Read.
  bool passes(const TPCANMsg& message) const;
  bool listenOnly() const { return listenOnly_ != 0; }

 private:
  struct Range {
    std::uint32_t from;
    std::uint32_t to;
    bool extended;
  };
  std::uint32_t deviceId_ = 0;
  std::uint32_t listenOnly_ = can::pcan::PCAN_PARAMETER_OFF;
  std::uint32_t errorFrames_ = can::pcan::PCAN_PARAMETER_OFF;
  std::uint32_t statusFrames_ = can::pcan::PCAN_PARAMETER_ON;
  std::uint32_t rtrFrames_ = can::pcan::PCAN_PARAMETER_ON;
  std::uint32_t filter_ = can::pcan::PCAN_FILTER_OPEN;
  std::vector<Range> ranges_;
};

/// A message as CAN_Write takes it: an identifier that fits its type, at most 8 bytes, no FD.
bool writable(const TPCANMsg& message);

/// CAN_GetErrorText: a text for each code, in the languages the library knows.
TPCANStatus errorText(TPCANStatus error, std::uint16_t language, char* buffer);

/// The time since the system started, as CAN_Read hands it out.
TPCANTimestamp timestampNow();

/// Statuses that a test forces onto a function by its name ("CAN_Read", ...): each forced call
/// answers the status without doing anything else.
class ForcedStatuses {
 public:
  /// The next `calls` calls; -1: every call until cleared.
  void force(const std::string& function, TPCANStatus status, int calls);
  /// True, with the status, when this call of `function` is forced.
  bool take(const std::string& function, TPCANStatus& status);
  void clear();

 private:
  struct Forced {
    TPCANStatus status;
    int calls;
  };
  std::mutex mutex_;
  std::map<std::string, std::vector<Forced>> forced_;
};

}  // namespace standin
