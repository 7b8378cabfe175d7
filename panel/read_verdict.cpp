#include "panel/read_verdict.h"

namespace panel {

void ReadVerdict::answered() {
  misses_ = 0;
  unanswered_.reset();
}

void ReadVerdict::missed(Clock::time_point sent) {
  ++misses_;
  unanswered_ = sent;
}

bool ReadVerdict::silent(std::optional<Clock::time_point> lastArrival, Clock::time_point now,
                         Clock::duration sdoTimeout) {
  // An answer to the missed read, late only by the GUI thread's waking or slow but within the
  // transfer's time-out: the drive is there.
  if (unanswered_ && lastArrival && *lastArrival >= *unanswered_ &&
      *lastArrival - *unanswered_ <= sdoTimeout) {
    answered();
  }
  if (misses_ >= 2) return true;
  return unanswered_ && now - *unanswered_ > sdoTimeout;
}

}  // namespace panel
