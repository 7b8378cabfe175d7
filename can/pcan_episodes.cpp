/*
 * Turns the conditions that every read's status repeats into episodes: one line when a bit first
 * appears, and one when it goes, with the count of reads in between. Also doubles a retry pause up
 * to a ceiling.
 */
#include "can/pcan_episodes.h"

#include <algorithm>
#include <bit>

#include "can/pcan_status.h"

namespace canopen::pcan {
namespace {

std::string conditionText(TPCANStatus bit) {
  if (bit == PCAN_ERROR_QOVERRUN) return "received frames lost (receive queue overflow)";
  if (bit == PCAN_ERROR_OVERRUN) return "received frames lost (the controller was read too late)";
  return fallbackText(bit);
}

std::string endText(TPCANStatus bit, std::uint64_t reads) {
  return conditionText(bit) + ": over after " + std::to_string(reads) +
         (reads == 1 ? " read" : " reads") + " reported it";
}

}  // namespace

ConditionEpisodes::News ConditionEpisodes::update(TPCANStatus status) {
  const TPCANStatus now = status & kToldOnRead;
  News news;
  // Visits each bit set now or before, lowest first: rest & (~rest + 1) isolates that bit, and
  // rest &= rest - 1 clears it.
  for (TPCANStatus rest = now | active_; rest != 0; rest &= rest - 1) {
    const TPCANStatus bit = rest & (~rest + 1);
    const auto index = static_cast<std::size_t>(std::countr_zero(bit));
    const bool was = (active_ & bit) != 0;
    const bool is = (now & bit) != 0;
    if (is) ++reads_[index];
    if (is && !was) {
      news.lines.push_back(conditionText(bit));
      news.framesLost = news.framesLost || (bit & (PCAN_ERROR_OVERRUN | PCAN_ERROR_QOVERRUN)) != 0;
    } else if (was && !is) {
      news.lines.push_back(endText(bit, reads_[index]));
      reads_[index] = 0;
    }
  }
  active_ = now;
  return news;
}

std::chrono::milliseconds RetryBackoff::next() {
  const auto pause = pause_;
  // Successive calls return 100, 200, 400, 800 and 1600 ms, then 2000 ms from then on.
  pause_ = std::min(pause_ * 2, kLongest);
  return pause;
}

}  // namespace canopen::pcan
