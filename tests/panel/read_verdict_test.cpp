// The poll's verdict on a drive's answers: judged by when an answer arrived as the receive
// thread saw it, not by when the GUI thread woke up to look.
#include "panel/read_verdict.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = panel::ReadVerdict::Clock;

// A single miss counts as silence only past the time-out: at 501 ms it is silent, and at 150 ms it
// is not.
constexpr auto kSdoTimeout = 500ms;

// A miss is forgiven once an answer arrives after its request was sent. Failing that, two misses
// in a row, or one miss judged more than the time-out after its send, mean silence. An answer
// older than the request does not count: sent at 100 ms, the answer at 50 ms, and judged at 700 ms
// gives 600 ms with none, so the drive is silent.
TEST(ReadVerdict, SilentOnlyAfterTwoUnansweredReadsOrOneUnansweredPastTheSdoTimeout) {
  const Clock::time_point t0{};
  struct Read {
    Clock::duration sentAt;
    bool missed;
  };
  struct Case {
    const char* name;
    std::vector<Read> reads;
    std::optional<Clock::duration> arrival;  ///< of the drive's last answer, from t0
    Clock::duration judgedAt;
    bool silent;
  };
  const Case cases[] = {
      {"one miss, nothing came yet", {{0ms, true}}, std::nullopt, 150ms, false},
      {"one miss, no answer past the SDO time-out", {{0ms, true}}, std::nullopt, 501ms, true},
      {"one miss, answer came 80 ms after the request (the GUI woke late)",
       {{0ms, true}},
       80ms,
       600ms,
       false},
      {"one miss, answer came late but within the SDO time-out",
       {{0ms, true}},
       300ms,
       600ms,
       false},
      {"one miss, the only answer is older than the request", {{100ms, true}}, 50ms, 700ms, true},
      {"two misses in a row", {{0ms, true}, {200ms, true}}, std::nullopt, 300ms, true},
      {"two misses, the first one's answer came between them",
       {{0ms, true}, {200ms, true}},
       120ms,
       300ms,
       false},
      {"two misses with an answered read between them",
       {{0ms, true}, {100ms, false}, {200ms, true}},
       std::nullopt,
       300ms,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    panel::ReadVerdict verdict;
    for (const Read& read : c.reads) {
      // Each read is judged before the next one, as the poll does.
      verdict.silent(c.arrival && *c.arrival <= read.sentAt
                         ? std::optional<Clock::time_point>(t0 + *c.arrival)
                         : std::nullopt,
                     t0 + read.sentAt, kSdoTimeout);
      if (read.missed)
        verdict.missed(t0 + read.sentAt);
      else
        verdict.answered();
    }
    const std::optional<Clock::time_point> arrival =
        c.arrival ? std::optional<Clock::time_point>(t0 + *c.arrival) : std::nullopt;
    EXPECT_EQ(verdict.silent(arrival, t0 + c.judgedAt, kSdoTimeout), c.silent);
  }
}

TEST(ReadVerdict, AnAnswerTakesEveryMissBack) {
  const Clock::time_point t0{};
  panel::ReadVerdict verdict;
  verdict.missed(t0);
  verdict.missed(t0 + 200ms);
  EXPECT_TRUE(verdict.silent(std::nullopt, t0 + 300ms, kSdoTimeout));
  // Only an arrival is passed here, with no `answered` call, yet it clears both misses and brings
  // `missesInARow` back to 0.
  EXPECT_FALSE(verdict.silent(t0 + 250ms, t0 + 350ms, kSdoTimeout)) << "the drive is back";
  EXPECT_EQ(verdict.missesInARow(), 0);
}

}  // namespace
