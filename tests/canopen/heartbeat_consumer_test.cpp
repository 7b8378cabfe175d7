// The heartbeat watch on its own: counts dated by the looks of the GUI thread, which may come
// late, far apart or faster than the beats; a loss is told once, at a silence of more than twice
// the learnt period and the margin, and never while the drive beats.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "canopen/heartbeat_consumer.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using Seen = canopen::HeartbeatConsumer::Seen;

canopen::HeartbeatConsumer::Clock::time_point at(milliseconds t) {
  return canopen::HeartbeatConsumer::Clock::time_point{} + t;
}

TEST(HeartbeatWatch, LossAtTwicePeriodAndMarginHoweverTheLooksFall) {
  struct Looks {
    milliseconds from, to, step;
  };
  struct Case {
    const char* what;
    milliseconds period;  ///< 0: the drive sends none
    milliseconds firstBeat, lastBeat;
    std::vector<Looks> looks;
    std::optional<milliseconds> lostAt;
  };
  const Case cases[] = {
      {"a look every 10 ms", 100ms, 0ms, 1000ms, {{0ms, 2000ms, 10ms}}, 1260ms},
      {"each beat seen 99 ms late", 100ms, 1ms, 1001ms, {{0ms, 2000ms, 100ms}}, 1400ms},
      {"beats faster than the looks", 20ms, 0ms, 1000ms, {{0ms, 2000ms, 100ms}}, 1100ms},
      {"400 ms beats: lost within a second", 400ms, 50ms, 2050ms, {{0ms, 4000ms, 100ms}}, 3000ms},
      // A handler holds the GUI thread for a second; the first look after it finds a beat 95 ms
      // old, the next one a fresh beat 13 ms later: no period of 13 ms.
      {"a second without looks",
       100ms,
       0ms,
       3000ms,
       {{0ms, 1000ms, 10ms}, {2095ms, 2095ms, 1ms}, {2108ms, 3500ms, 10ms}},
       3268ms},
      {"a drive that sends none", 0ms, 0ms, 0ms, {{0ms, 3000ms, 10ms}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto beats = [&](milliseconds t) -> std::uint32_t {
      if (c.period == 0ms || t < c.firstBeat) return 0;
      return static_cast<std::uint32_t>((std::min(t, c.lastBeat) - c.firstBeat) / c.period + 1);
    };
    canopen::HeartbeatConsumer watch;
    std::optional<milliseconds> lostAt;
    for (const Looks& looks : c.looks) {
      for (milliseconds t = looks.from; t <= looks.to && !lostAt; t += looks.step) {
        if (watch.look(beats(t), 0, at(t)) != Seen::Lost) continue;
        lostAt = t;
        EXPECT_EQ(watch.period(), c.period) << "the period told";
      }
    }
    EXPECT_EQ(lostAt, c.lostAt);
  }
}

TEST(HeartbeatWatch, ToldOnceThenLearntAfreshAfterTheNextBeatOrABootUp) {
  canopen::HeartbeatConsumer watch;
  std::uint32_t beats = 0;
  std::uint32_t bootUps = 0;
  const auto beat = [&](milliseconds t) { return watch.look(++beats, bootUps, at(t)); };
  const auto quiet = [&](milliseconds t) { return watch.look(beats, bootUps, at(t)); };

  EXPECT_EQ(quiet(0ms), Seen::Nothing) << "the first look takes the counts in";
  for (milliseconds t = 100ms; t <= 500ms; t += 100ms) EXPECT_EQ(beat(t), Seen::Beat);
  EXPECT_EQ(quiet(750ms), Seen::Nothing);
  EXPECT_EQ(quiet(760ms), Seen::Lost);
  EXPECT_EQ(quiet(2000ms), Seen::Nothing) << "told once";

  // Back at another period: nothing is overdue until it is learnt.
  EXPECT_EQ(beat(2500ms), Seen::Beat);
  EXPECT_FALSE(watch.period());
  EXPECT_EQ(beat(2550ms), Seen::Beat);
  EXPECT_EQ(beat(2600ms), Seen::Beat);
  EXPECT_EQ(watch.period(), 50ms);
  EXPECT_EQ(quiet(2750ms), Seen::Nothing);
  EXPECT_EQ(quiet(2760ms), Seen::Lost);

  // A boot-up: the drive may beat at another period since.
  for (milliseconds t = 3000ms; t <= 3300ms; t += 100ms) EXPECT_EQ(beat(t), Seen::Beat);
  ++bootUps;
  EXPECT_EQ(quiet(3350ms), Seen::Nothing);
  EXPECT_FALSE(watch.period());
  EXPECT_EQ(quiet(5000ms), Seen::Nothing);
}

// The consumer's view of the producer as CiA 301 describes it: unknown until it has learnt the
// period, alive while the beats come in time, lost after the silence; a beat after a loss or a
// boot-up starts the learning again.
TEST(HeartbeatConsumer, UnknownAliveLostAndUnknownAgain) {
  using State = canopen::HeartbeatConsumer::State;
  canopen::HeartbeatConsumer consumer;
  std::uint32_t beats = 0;
  std::uint32_t bootUps = 0;
  const auto beat = [&](milliseconds t) { consumer.look(++beats, bootUps, at(t)); };
  const auto quiet = [&](milliseconds t) { consumer.look(beats, bootUps, at(t)); };

  EXPECT_EQ(consumer.state(), State::Unknown) << "before any look";
  quiet(0ms);
  beat(100ms);
  beat(200ms);
  EXPECT_EQ(consumer.state(), State::Unknown) << "one interval is no period";
  beat(300ms);
  EXPECT_EQ(consumer.state(), State::Alive);
  quiet(560ms);
  EXPECT_EQ(consumer.state(), State::Lost);
  beat(600ms);
  EXPECT_EQ(consumer.state(), State::Unknown) << "back, at a period still to learn";
  beat(700ms);
  beat(800ms);
  EXPECT_EQ(consumer.state(), State::Alive);
  ++bootUps;
  quiet(850ms);
  EXPECT_EQ(consumer.state(), State::Unknown) << "a boot-up forgets the period";
}

}  // namespace
