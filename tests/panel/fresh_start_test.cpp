// What the panel does with what it learns of a drive, without a window: the fresh start that
// keeps the fader's scale on the shaft, and how long a refused entry's word and reason stay.
#include "panel/panel_drive.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "panel/panel_clock.h"

namespace {

using namespace std::chrono_literals;

constexpr double kCountsPerDegree = 4096 / 360.0;

TEST(PanelDrive, AFreshStartKeepsTheScaleOnTheShaft) {
  struct Case {
    const char* name;
    int lastPos;
    double lastTarget;
    double gearRatio;
    double actual;  ///< counts, where the drive stands
    int lastPosAfter;
    const char* reads;  ///< the actual position on the scale, before and after
  };
  const Case cases[] = {
      // A blocked step from 15° to 30°: the drive still stands at 15°.
      {"a move not reached", 30, 30 * kCountsPerDegree, 1, 171, 15, "15.0\u00B0"},
      {"where the move was going", 30, 30 * kCountsPerDegree, 1, 341, 30, "30.0\u00B0"},
      {"pushed by hand below zero", 0, 0, 1, -1000, -88, "-87.9\u00B0"},
      {"at gear ratio 2.5", 40, 1000, 2.5, 1000 - 10 * 2.5 * kCountsPerDegree, 30, "30.0\u00B0"},
      {"beyond the upper end: the scale starts at the end", 170, 0, 1, 1000, 180, "180.0\u00B0"},
      {"no scale at gear ratio 0", 30, 500, 0, 171, 30, "\u2013"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    panel::PanelDrive drive;
    drive.last_pos = c.lastPos;
    drive.lastTarget = c.lastTarget;
    drive.gearRatio = c.gearRatio;
    drive.report.position = static_cast<std::int64_t>(c.actual);
    const bool beyond = std::string_view(c.name).starts_with("beyond");
    const bool noScale = c.gearRatio == 0;
    if (!beyond && !noScale) {
      EXPECT_EQ(drive.positionShown(), c.reads) << "before";
    }
    drive.startFrom(c.actual, -180, 180);
    EXPECT_EQ(drive.last_pos, c.lastPosAfter);
    EXPECT_EQ(drive.positionShown(), c.reads) << "after";
    if (noScale || beyond) {
      EXPECT_EQ(drive.lastTarget, c.actual);
      continue;
    }
    // Whole steps from here land on the scale's degrees: to the upper end is 180° of it.
    const double toTheEnd = drive.targetAfterMove(180);
    EXPECT_NEAR(toTheEnd, c.lastTarget + (180 - c.lastPos) * c.gearRatio * kCountsPerDegree, 1e-6);
    EXPECT_LE(std::abs(drive.lastTarget - c.actual), c.gearRatio * kCountsPerDegree / 2)
        << "the target stays within half a degree of where the drive stands";
  }
}

using PanelDriveTest = panel_test::PanelClockTest;

TEST_F(PanelDriveTest, ARefusedEntrySaysSoForFiveSecondsUnlessTheDriveHasWorse) {
  now += 1h;
  panel::PanelDrive drive;
  drive.report.statusWord = 0x0250;  // switch on disabled
  drive.report.position = 0;
  drive.entryRefused("upper limit: lower limit 10° is not below upper limit 5°");
  ASSERT_TRUE(drive.stateShown());
  EXPECT_EQ(drive.stateShown()->word, "Refused");
  EXPECT_EQ(drive.positionShown(), "upper limit: lower limit 10° is not below upper limit 5°");

  now += 4900ms;
  drive.report.statusWord = 0x0233;  // another state: the refusal is no drive's
  EXPECT_EQ(drive.stateShown()->word, "Refused");
  EXPECT_EQ(drive.positionShown(), "upper limit: lower limit 10° is not below upper limit 5°");
  now += 200ms;
  EXPECT_EQ(drive.stateShown()->word, "Disabled");
  EXPECT_EQ(drive.positionShown(), "0.0\u00B0");

  drive.entryRefused("gear ratio: not a number");
  drive.report.statusWord = 0x0218;  // the drive faults meanwhile
  drive.report.errorCode = 0x8611;
  EXPECT_EQ(drive.stateShown()->word, "Fault 8611");
}

}  // namespace
