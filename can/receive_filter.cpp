/*
 * Decides whether a CAN frame passes a filter of inclusive identifier ranges plus an error-frame
 * switch, and merges another filter into this one, skipping ranges already held.
 */
#include "can/bus.h"

#include <algorithm>

namespace canopen {

bool ReceiveFilter::accepts(const CanFrame& frame) const {
  // Error frames skip the identifier ranges entirely; only the errorFrames flag decides them.
  if (frame.error) return errorFrames;
  return std::ranges::any_of(ranges, [&](const Range& range) {
    return frame.id >= range.first && frame.id <= range.last;
  });
}

ReceiveFilter& ReceiveFilter::add(const ReceiveFilter& other) {
  for (const Range& range : other.ranges) {
    if (std::ranges::find(ranges, range) == ranges.end()) ranges.push_back(range);
  }
  errorFrames = errorFrames || other.errorFrames;
  return *this;
}

}  // namespace canopen
