/*
 * Checks that condition episodes report each PCAN status condition once when it begins and once
 * when it ends, with the number of reads that reported it, and flag frame loss only at the start.
 * Also checks that the retry backoff doubles from 100 ms to a 2 s cap and restarts after reset.
 */
#include "can/pcan_episodes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace canopen::pcan {
namespace {

using Lines = std::vector<std::string>;

TEST(ConditionEpisodesTest, TellsEachConditionWhenItBeginsAndWhenItEndsWithItsReads) {
  ConditionEpisodes episodes;
  const auto overflowBegins = episodes.update(PCAN_ERROR_QOVERRUN | PCAN_ERROR_BUSHEAVY);
  EXPECT_EQ(overflowBegins.lines, Lines{"received frames lost (receive queue overflow)"});
  EXPECT_TRUE(overflowBegins.framesLost);
  // The first update counts as read one, so these 2952 reads plus the next update make the 2954
  // reported when the overflow ends.
  for (int i = 0; i < 2952; ++i) {
    const auto lasting = episodes.update(PCAN_ERROR_QOVERRUN);
    ASSERT_EQ(lasting.lines, Lines{});
    ASSERT_FALSE(lasting.framesLost);
  }
  // A second condition begins while the first ends; an empty queue or the bus state is none.
  const auto both = episodes.update(PCAN_ERROR_QOVERRUN | PCAN_ERROR_ILLDATA);
  EXPECT_EQ(both.lines, Lines{"invalid data, function or action"});
  // Without QOVERRUN the overflow episode closes here, while ILLDATA has now been reported by two
  // reads, this one and the one before.
  const auto ends = episodes.update(PCAN_ERROR_ILLDATA | PCAN_ERROR_QRCVEMPTY);
  EXPECT_EQ(
      ends.lines,
      Lines{"received frames lost (receive queue overflow): over after 2954 reads reported it"});
  EXPECT_FALSE(ends.framesLost);
  EXPECT_EQ(episodes.update(PCAN_ERROR_OK).lines,
            Lines{"invalid data, function or action: over after 2 reads reported it"});
  EXPECT_EQ(episodes.update(PCAN_ERROR_OK).lines, Lines{});

  // The count starts afresh with the next episode.
  EXPECT_TRUE(episodes.update(PCAN_ERROR_OVERRUN).framesLost);
  // BUSPASSIVE is a bus state, so it ends the one-read OVERRUN episode without opening another.
  EXPECT_EQ(episodes.update(PCAN_ERROR_BUSPASSIVE).lines,
            Lines{"received frames lost (the controller was read too late): over after 1 read "
                  "reported it"});
}

TEST(RetryBackoffTest, DoublesUpToTwoSecondsAndStartsAgainOnceTheChannelAnswers) {
  using std::chrono::milliseconds;
  RetryBackoff backoff;
  std::vector<milliseconds> pauses;
  // 1600 doubled would be 3200, so the sixth and seventh pauses are held at 2000.
  for (int i = 0; i < 7; ++i) pauses.push_back(backoff.next());
  EXPECT_EQ(pauses, (std::vector<milliseconds>{
                        milliseconds(100), milliseconds(200), milliseconds(400), milliseconds(800),
                        milliseconds(1600), milliseconds(2000), milliseconds(2000)}));
  backoff.reset();
  EXPECT_EQ(backoff.next(), milliseconds(100));
}

}  // namespace
}  // namespace canopen::pcan
