// The panel's drive object without a window: the running target, the reaction to what the
// drive reports, a failed action's word and the silent drive's rest.
#include "panel/panel_drive.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "panel/panel_clock.h"

namespace {

using namespace std::chrono_literals;
using panel::NextRead;
using panel::PanelDrive;

// Status words fed to `statusWordRead`. The tests rely on each being classed as its name says;
// 0x2237 below also stays enabled.
constexpr std::uint16_t kEnabled = 0x0237;
constexpr std::uint16_t kQuickStop = 0x0217;
constexpr std::uint16_t kFault = 0x0218;
constexpr std::uint16_t kFaultReaction = 0x021F;
constexpr std::uint16_t kSwitchOnDisabled = 0x0250;

using PanelDriveTest = panel_test::PanelClockTest;

// The new target is lastTarget plus (fader − last_pos) × gearRatio × encoderResolution / 360, kept
// as a fraction. In "through the gear", 10 degrees × 2.5 × 4096 / 360 ≈ 284.44 counts, added to
// 100, gives about 384.44.
TEST(PanelDriveTarget, DegreesBecomeCountsAddedToTheRunningTarget) {
  struct Case {
    const char* what;
    int lastPos, faderValue;
    double gearRatio;
    int resolution;
    double lastTarget, target;
  };
  const Case cases[] = {
      {"a quarter turn", 0, 90, 1, 4096, 0, 1024},
      {"back down, from a target elsewhere", 90, -90, 1, 4096, 5000, 5000 - 2048},
      {"one degree keeps its fraction", 0, 1, 1, 4096, 0, 4096.0 / 360},
      {"through the gear", 10, 20, 2.5, 4096, 100, 100 + 10 * 2.5 * 4096 / 360},
      {"end to end", -180, 180, 1, 4096, 0, 4096},
      {"no move", 45, 45, 3, 4096, 12.5, 12.5},
      {"another encoder", 0, 360, 1, 1000, 0, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PanelDrive drive;
    drive.last_pos = c.lastPos;
    drive.gearRatio = c.gearRatio;
    drive.encoderResolution = c.resolution;
    drive.lastTarget = c.lastTarget;
    EXPECT_DOUBLE_EQ(drive.targetAfterMove(c.faderValue), c.target);
  }
  // Many small moves add up to the large one: no count lost to rounding on the way.
  PanelDrive drive;
  // Each one-degree step adds 4096/360 ≈ 11.38 counts to a double. The 360 steps must reach 4096
  // within 1e-6, which rounding each step to whole counts would not.
  for (int degree = 1; degree <= 360; ++degree) {
    drive.lastTarget = drive.targetAfterMove(degree);
    drive.last_pos = degree;
  }
  EXPECT_NEAR(drive.lastTarget, 4096, 1e-6);
}

// A fault, a fault reaction or a quick stop idles the drive only while it is active or homing.
// `idleOnBreak` then reports true once and clears both flags, and a second call reports false.
TEST_F(PanelDriveTest, OnlyAFaultOrAQuickStopIdlesTheActiveOrArmedPanel) {
  struct Case {
    std::uint16_t statusWord;
    bool active, homing;
    bool goesIdle;
  };
  const Case cases[] = {
      {kFault, true, false, true},     {kFaultReaction, true, false, true},
      {kQuickStop, true, false, true}, {kQuickStop, false, true, true},
      {kFault, false, false, false},   {kQuickStop, false, false, false},
      {kEnabled, true, false, false},  {kSwitchOnDisabled, true, false, false},
      {0x2237, true, false, false},  // a following error leaves the drive enabled
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << c.statusWord << " active " << c.active << " homing " << c.homing);
    PanelDrive drive;
    drive.active = c.active;
    drive.homing = c.homing;
    drive.statusWordRead(c.statusWord, true);
    EXPECT_EQ(drive.idleOnBreak(), c.goesIdle);
    EXPECT_EQ(drive.active, c.active && !c.goesIdle);
    EXPECT_EQ(drive.homing, c.homing && !c.goesIdle);
    EXPECT_FALSE(drive.idleOnBreak()) << "told once";
  }
}

// Each kind of break makes the next `startActivation` true. `startFrom` then keeps the scale on
// the shaft: (-300 − 100.5) / (4096/360) ≈ −35.2 degrees from the old target, which rounds to
// last_pos −35. lastTarget lands within half a degree of −300.
TEST_F(PanelDriveTest, ABreakMakesTheNextActivationStartFromWhereTheDriveStands) {
  struct Case {
    const char* what;
    void (*brk)(PanelDrive&);
  };
  const Case cases[] = {
      {"quick stop read", [](PanelDrive& d) { d.statusWordRead(kQuickStop, true); }},
      {"fault read", [](PanelDrive& d) { d.statusWordRead(kFault, true); }},
      {"silence", [](PanelDrive& d) { d.fellSilent(feedback::now()); }},
      {"reboot", [](PanelDrive& d) { d.rebooted(); }},
      {"stop key", [](PanelDrive& d) { d.quickStopped(std::nullopt, false); }},
      {"move cut short", [](PanelDrive& d) { d.actionFailed("No answer", "...", true, false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PanelDrive drive;
    drive.lastTarget = 100.5;
    // `actionSucceeded` is called before the break so that the break is the only thing arming
    // `startActivation`.
    EXPECT_FALSE(drive.startActivation()) << "no break yet";
    drive.actionSucceeded();
    c.brk(drive);
    ASSERT_TRUE(drive.startActivation());
    drive.startFrom(-300, -180, 180);
    EXPECT_EQ(drive.last_pos, -35) << "where the drive stands on the scale";
    EXPECT_NEAR(drive.lastTarget, -300, 4096 / 360.0 / 2);
    EXPECT_EQ(drive.report.position, -300);
    drive.actionSucceeded();
    EXPECT_FALSE(drive.startActivation()) << "the activation ended the break";
  }
  // A drive that goes from enabled to switch on disabled by itself does not arm the fresh start.
  PanelDrive drive;
  drive.statusWordRead(kEnabled, true);
  drive.statusWordRead(kSwitchOnDisabled, true);
  EXPECT_FALSE(drive.startActivation()) << "a drive switched off by itself is no break";
}

// `ErrorCode` is asked for only on the read that enters fault, and only when the second argument
// says the drive has the object. Later fault reads go back to position feedback. Leaving fault
// clears the stored error code.
TEST_F(PanelDriveTest, TheErrorCodeIsReadOnceOnEnteringFault) {
  PanelDrive drive;
  EXPECT_EQ(drive.statusWordRead(kEnabled, true), NextRead::PositionFeedback);
  EXPECT_EQ(drive.statusWordRead(kFault, true), NextRead::ErrorCode);
  drive.errorCodeRead(0x8611);
  EXPECT_EQ(drive.statusWordRead(kFault, true), NextRead::PositionFeedback);
  EXPECT_EQ(drive.report.errorCode, 0x8611);
  EXPECT_EQ(drive.statusWordRead(kSwitchOnDisabled, true), NextRead::PositionFeedback);
  EXPECT_FALSE(drive.report.errorCode) << "gone with the fault";
  EXPECT_EQ(drive.statusWordRead(kFault, false), NextRead::PositionFeedback)
      << "a drive without the object";
}

// A failure's word replaces the state word until `kFailureShownFor` has passed, which it has
// exactly at that duration, or until the status word changes. The detail begins with the given
// text.
TEST_F(PanelDriveTest, AFailedActionsWordStaysUntilTheStateChangesOrItsTimeHasPassed) {
  PanelDrive drive;
  drive.active = true;
  drive.statusWordRead(kEnabled, true);
  drive.actionFailed("Refused", "SDO abort on node 5", false, false);
  ASSERT_TRUE(drive.stateShown());
  EXPECT_EQ(drive.stateShown()->word, "Refused");
  EXPECT_EQ(drive.stateShown()->detail.substr(0, 19), "SDO abort on node 5");
  now += feedback::kFailureShownFor - 1ms;
  EXPECT_EQ(drive.stateShown()->word, "Refused");
  now += 1ms;
  EXPECT_EQ(drive.stateShown()->word, "Active") << "its time has passed";

  drive.actionFailed("Refused", "again", false, false);
  // The change from enabled to quick stop ends the failure's word early.
  drive.statusWordRead(kQuickStop, true);
  EXPECT_EQ(drive.stateShown()->word, "Quick stop") << "the drive's state changed";
  drive.statusWordRead(kEnabled, true);
  EXPECT_EQ(drive.stateShown()->word, "Active") << "and the failure is forgotten";

  PanelDrive silent;
  EXPECT_FALSE(silent.stateShown()) << "nothing read yet";
  // A failure shows even when no status word has been read yet.
  silent.actionFailed("No answer", "node 5: no answer within 500 ms", true, true);
  EXPECT_EQ(silent.stateShown()->word, "No answer");
}

// `fellSilent` reports true only on the change into silence. `resting` holds for the interval
// after `now`: true at 999 ms and false at exactly 1 s. `answered` clears `noAnswer` and the rest,
// so the next silence is news again.
TEST_F(PanelDriveTest, ASilentDriveIsToldOnceAndRestsBetweenAsks) {
  PanelDrive drive;
  EXPECT_FALSE(drive.resting(now, 1s));
  EXPECT_TRUE(drive.fellSilent(now));
  EXPECT_FALSE(drive.fellSilent(now)) << "no news the second time";
  EXPECT_TRUE(drive.resting(now + 999ms, 1s));
  EXPECT_FALSE(drive.resting(now + 1s, 1s));
  drive.answered();
  EXPECT_FALSE(drive.report.noAnswer);
  EXPECT_FALSE(drive.resting(now, 1s));
  EXPECT_TRUE(drive.fellSilent(now)) << "news again after an answer";
}

}  // namespace
