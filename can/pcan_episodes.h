#pragma once

// PCAN-Basic repeats a lasting condition in the status of every call for as long as it lasts,
// hundreds of times a second; the bus tells each one when it begins and when it ends, and backs
// off while it brings a lost channel back.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "can/pcan_api.h"

namespace canopen::pcan {

/// Follows the conditions that reads report (kToldOnRead), one episode per condition: from the
/// first read that reports it to the first that does not.
class ConditionEpisodes {
 public:
  struct News {
    /// "received frames lost (receive queue overflow)" when it begins, "...: over after 2954
    /// reads reported it" when it ends.
    std::vector<std::string> lines;
    /// An episode of lost frames began with this read.
    bool framesLost = false;
  };

  /// The news of one read; bits outside kToldOnRead are ignored.
  News update(TPCANStatus status);

 private:
  TPCANStatus active_ = 0;
  std::vector<std::uint64_t> reads_ = std::vector<std::uint64_t>(32, 0);  // per bit
};

/// The pause before each attempt to initialise a lost channel again: 100 ms, doubling up to 2 s,
/// so that a lasting bus-off or an unplugged adapter costs a few calls a second, not ten.
class RetryBackoff {
 public:
  static constexpr std::chrono::milliseconds kFirst{100};
  static constexpr std::chrono::milliseconds kLongest{2000};

  /// The pause to make now; the one after it is twice as long.
  std::chrono::milliseconds next();
  /// The channel answers again: the next loss starts from kFirst.
  void reset() { pause_ = kFirst; }

 private:
  std::chrono::milliseconds pause_ = kFirst;
};

}  // namespace canopen::pcan
