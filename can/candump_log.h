#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "can/can_frame.h"

/// Frames as can-utils write them, so that a log from the monitor opens in candump, canplayer and
/// other CAN tools, and a log from candump replays here.
namespace can {

/// Seconds and microseconds, absolute (since the epoch) or relative, as candump prints them.
struct LogTime {
  std::int64_t seconds = 0;
  std::uint32_t micros = 0;

  friend bool operator==(const LogTime&, const LogTime&) = default;
};

struct LoggedFrame {
  std::optional<LogTime> time;  ///< absent in candump's console format without -t
  std::string interface;
  CanFrame frame;
};

/// candump -L / -l: "(1797431780.844943) can0 605#2F60600001000000".
std::string toLogLine(const LogTime& time, std::string_view interface, const CanFrame& frame);
/// "(1797431780.844943)".
std::string toString(const LogTime& time);

/// One line of a candump log (-L and -l) or of candump's console output, with or without a
/// time stamp: "  can0  605   [8]  2F 60 60 00 01 00 00 00". std::nullopt for a blank line and
/// for a comment ("# ..."), as the panel's session files carry its own events.
/// Error frames ("20000040#...") come back with `error` set. Throws std::invalid_argument saying
/// why for anything else, including frames that are not classic 11-bit data frames (extended
/// identifiers, remote requests, CAN FD).
std::optional<LoggedFrame> parseLogLine(std::string_view line);

}  // namespace can
