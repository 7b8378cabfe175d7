// State button, home button and fader against a simulated drive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "drive_rig.h"
#include "gui_harness.h"

namespace {

using gui_test::GuiTest;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;

constexpr int kNode = 5;

enum class Looks { Idle, Active, HomingArmed, Homing };

struct LooksSpec {
  wxColour colour;
  const char* label;
};

LooksSpec spec(Looks looks) {
  switch (looks) {
    case Looks::Idle:
      return {wxColour(66, 255, 0), "Activate"};
    case Looks::Active:
      return {wxColour(245, 16, 0), "Idle"};
    case Looks::HomingArmed:
      return {wxColour(255, 165, 0), "Armed"};
    case Looks::Homing:
      return {wxColour(255, 165, 0), "Homing..."};
  }
  return {};
}

void expectLooks(const MyFrame& frame, Looks looks) {
  const LooksSpec want = spec(looks);
  EXPECT_EQ(frame.state_button->GetBackgroundColour(), want.colour);
  EXPECT_EQ(frame.state_button->GetLabel(), want.label);
}

using rig::drag;
using rig::homeClick;
using rig::stateClick;

class MotionTest : public GuiTest {
 protected:
  rig::DriveRig drives{{kNode}};
};

TEST_F(MotionTest, StateTable) {
  struct Row {
    const char* name;
    std::function<void(MyFrame&)> before;  // brings the window into its starting state
    bool active, homing;                   // the starting state, checked
    bool homeInput;                        // else a state click
    std::vector<std::string> sent;
    Looks looks;
    bool activeAfter, homingAfter;
  };
  const auto none = [](MyFrame&) {};
  const auto activated = [](MyFrame& f) { stateClick(f); };
  const auto armed = [](MyFrame& f) { homeClick(f); };
  const auto activatedArmed = [](MyFrame& f) {
    stateClick(f);
    homeClick(f);
  };
  const Row rows[] = {
      {"idle, state click",
       none,
       false,
       false,
       false,
       {"goOpEnabled", "setPositionMode"},
       Looks::Active,
       true,
       false},
      {"active, state click",
       activated,
       true,
       false,
       false,
       {"setIdleMode"},
       Looks::Idle,
       false,
       false},
      {"idle, home click",
       none,
       false,
       false,
       true,
       {"goOpEnabled", "setHomingMode"},
       Looks::HomingArmed,
       false,
       true},
      {"active, home click",
       activated,
       true,
       false,
       true,
       {"goOpEnabled", "setHomingMode"},
       Looks::HomingArmed,
       true,
       true},
      {"idle armed, home click",
       armed,
       false,
       true,
       true,
       {"setHomingMode", "runHoming", "setIdleMode"},
       Looks::Idle,
       false,
       false},
      {"active armed, home click",
       activatedArmed,
       true,
       true,
       true,
       {"setHomingMode", "runHoming", "goOpEnabled", "setPositionMode"},
       Looks::Active,
       true,
       false},
      // The state button disarms an armed homing: its label names the mode the drive goes to.
      {"idle armed, state click",
       armed,
       false,
       true,
       false,
       {"goOpEnabled", "setPositionMode"},
       Looks::Active,
       true,
       false},
      {"active armed, state click",
       activatedArmed,
       true,
       true,
       false,
       {"setIdleMode"},
       Looks::Idle,
       false,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto frame = drives.windowFor(kNode);
    expectLooks(*frame, Looks::Idle);
    row.before(*frame);
    ASSERT_EQ(frame->active, row.active);
    ASSERT_EQ(frame->homing, row.homing);
    drives.drive(kNode).clearTransfers();

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    row.homeInput ? homeClick(*frame) : stateClick(*frame);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    EXPECT_THAT(rig::sequences(drives.drive(kNode)), ElementsAreArray(row.sent));
    expectLooks(*frame, row.looks);
    EXPECT_EQ(frame->active, row.activeAfter);
    EXPECT_EQ(frame->homing, row.homingAfter);
    if (row.homeInput) {
      EXPECT_THAT(out, testing::Not(HasSubstr("Event Handler")));
    } else {
      EXPECT_THAT(out, testing::StartsWith("Event Handler 'state_click'\n"));
    }
  }
}

TEST_F(MotionTest, LogLinesOfActivationAndIdling) {
  auto frame = drives.windowFor(kNode);
  testing::internal::CaptureStdout();
  frame->state_click();
  frame->state_click();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Event Handler 'state_click'\nGoing OpEnabled\nSetting Mode = POSITION\n"
            "Event Handler 'state_click'\nSetting Mode = IDLE\n");
}

TEST_F(MotionTest, FractionalTargetsAddUp) {
  struct Case {
    const char* name;
    double ratio;
    std::vector<int> faderValues;
    std::vector<std::string> sent;  // targets as the drive receives them, rounded
    double lastTarget;
  };
  const Case cases[] = {
      // 170.666... counts a step: dropped fractions would end at 1510.
      {"three 15 degree moves at ratio 1",
       1,
       {15, 30, 45},
       {"moveToTarget 1171", "moveToTarget 1341", "moveToTarget 1512"},
       1512},
      {"15 degrees at ratio 2.5", 2.5, {15}, {"moveToTarget 1427"}, 1000 + 4096 * 2.5 / 24},
      {"-15 degrees at ratio 1", 1, {-15}, {"moveToTarget 829"}, 1000 - 4096.0 / 24},
      {"ratio 0 commands nothing", 0, {90}, {"moveToTarget 1000"}, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto frame = drives.windowFor(kNode);
    frame->state_click();
    frame->lastTarget = 1000;
    frame->gearRatio = c.ratio;
    drives.drive(kNode).clearTransfers();
    for (const int value : c.faderValues) drag(*frame, value);
    EXPECT_THAT(rig::sequences(drives.drive(kNode)), ElementsAreArray(c.sent));
    EXPECT_NEAR(frame->lastTarget, c.lastTarget, 1e-9);
    EXPECT_EQ(frame->last_pos, c.faderValues.back());
    EXPECT_EQ(frame->new_pos, c.faderValues.back());
  }
}

TEST_F(MotionTest, MovesAreMeasuredFromTheLastCommandedValue) {
  auto frame = drives.windowFor(kNode);
  frame->state_click();
  frame->lastTarget = 0;
  drag(*frame, 30);
  // The release and final-change events after a drag change no target: nothing is sent.
  drag(*frame, 30, wxEVT_SCROLL_THUMBRELEASE);
  drag(*frame, 30, wxEVT_SCROLL_CHANGED);
  // The fader moved without a move being commanded (e.g. by a range change): the next move covers
  // the whole way from the last commanded value.
  frame->pos_slider->SetValue(90);
  drag(*frame, 60);
  EXPECT_THAT(
      rig::sequences(drives.drive(kNode)),
      ElementsAre("goOpEnabled", "setPositionMode", "moveToTarget 341", "moveToTarget 683"));
  EXPECT_DOUBLE_EQ(frame->lastTarget, 60 / 360.0 * 4096);
}

TEST_F(MotionTest, IdleFaderIsPutBack) {
  auto frame = drives.windowFor(kNode);
  frame->last_pos = 20;
  for (const wxEventType type : {wxEVT_SCROLL_THUMBTRACK, wxEVT_SCROLL_LINEUP,
                                 wxEVT_SCROLL_PAGEDOWN, wxEVT_SCROLL_CHANGED}) {
    drag(*frame, 75, type);
    EXPECT_EQ(frame->pos_slider->GetValue(), 20);
  }
  EXPECT_EQ(frame->new_pos, 0);
  EXPECT_EQ(frame->last_pos, 20);
  EXPECT_THAT(drives.drive(kNode).transfers(), IsEmpty());
}

// After homing the drive stands at its new zero: the fader shows 0, and the next step goes 15
// degrees from where the drive reports it stands, not from the target it had before.
TEST_F(MotionTest, HomingZeroesTheFaderAndTakesThePositionTheDriveReports) {
  drives.drive(kNode).setValue("PositionFeedback", 1000);
  auto frame = drives.windowFor(kNode);
  ASSERT_EQ(frame->lastTarget, 1000);
  frame->state_click();
  drag(*frame, 45);
  homeClick(*frame);
  EXPECT_EQ(frame->state_button->GetLabel(), "Armed");
  // Armed while active: a move would start the homing, so none goes out.
  drives.drive(kNode).clearTransfers();
  testing::internal::CaptureStderr();
  drag(*frame, 60);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("homing is armed"));
  EXPECT_THAT(drives.drive(kNode).transfers(), IsEmpty());
  EXPECT_EQ(frame->pos_slider->GetValue(), 45);
  EXPECT_EQ(frame->frame_statusbar->GetStatusText(1), "Refused");
  homeClick(*frame);
  EXPECT_EQ(frame->pos_slider->GetValue(), 0);
  EXPECT_EQ(frame->last_pos, 0);
  EXPECT_EQ(frame->lastTarget, drives.drive(kNode).value("PositionFeedback"));
  EXPECT_EQ(frame->lastTarget, 0);
  drives.drive(kNode).clearTransfers();
  rig::key(*frame, 'Q');
  EXPECT_THAT(rig::sequences(drives.drive(kNode)), ElementsAre("moveToTarget 171"));
}

// Each failure stops its handler at the failing step; what was done before stays done, the error
// goes to standard error as one line, and the window goes on working.
TEST_F(MotionTest, FailuresLeaveTheDocumentedState) {
  struct Case {
    const char* name;
    std::function<void(MyFrame&)> before;
    const char* failingObject;
    bool homeInput;
    bool activeAfter, homingAfter;
    Looks looks;
    int faderAfter;                           // value and last_pos
    std::function<void(MyFrame&)> thenCheck;  // the next input, once the drive works again
  };
  const auto none = [](MyFrame&) {};
  const auto activated = [](MyFrame& f) { f.state_click(); };
  const auto armedAt30 = [](MyFrame& f) {
    f.state_click();
    drag(f, 30);
    f.state_click();
    f.home_click();
  };
  const auto activeArmedAt30 = [](MyFrame& f) {
    f.state_click();
    drag(f, 30);
    f.home_click();
  };
  const auto nextStateClick = [this](const std::vector<std::string>& want) {
    return [this, want](MyFrame& f) {
      drives.drive(kNode).clearTransfers();
      stateClick(f);
      EXPECT_THAT(rig::sequences(drives.drive(kNode)), ElementsAreArray(want));
    };
  };
  const auto nextHomeClick = [this](const std::vector<std::string>& want) {
    return [this, want](MyFrame& f) {
      drives.drive(kNode).clearTransfers();
      homeClick(f);
      EXPECT_THAT(rig::sequences(drives.drive(kNode)), ElementsAreArray(want));
    };
  };
  const Case cases[] = {
      // A drive counts as active or armed only once its sequences went through; a homing that
      // failed leaves it idle, shown as homing while bit 4 may have reached it.
      {"activation fails in goOpEnabled", none, "ControlWord", false, false, false, Looks::Idle, 0,
       nextStateClick({"goOpEnabled", "setPositionMode"})},
      {"activation fails in setPositionMode", none, "ProfileVelocity", false, false, false,
       Looks::Idle, 0, nextStateClick({"goOpEnabled", "setPositionMode"})},
      {"idling fails in setIdleMode", activated, "SetModeOfOperation", false, false, false,
       Looks::Idle, 0, nextStateClick({"goOpEnabled", "setPositionMode"})},
      {"arming fails", none, "ControlWord", true, false, false, Looks::Idle, 0,
       nextHomeClick({"goOpEnabled", "setHomingMode"})},
      {"homing fails in runHoming", armedAt30, "ControlWord", true, false, false, Looks::Homing, 30,
       nextHomeClick({"goOpEnabled", "setHomingMode"})},
      {"homing mode fails before homing", armedAt30, "SetModeOfOperation", true, false, false,
       Looks::Idle, 30, nextHomeClick({"goOpEnabled", "setHomingMode"})},
      {"position mode after homing fails", activeArmedAt30, "ProfileVelocity", true, false, false,
       Looks::Idle, 0, nextStateClick({"goOpEnabled", "setPositionMode"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto frame = drives.windowFor(kNode);
    c.before(*frame);
    drives.failOn(kNode, c.failingObject);
    testing::internal::CaptureStderr();
    c.homeInput ? homeClick(*frame) : stateClick(*frame);
    const std::string errors = testing::internal::GetCapturedStderr();
    drives.failOn(kNode, "");
    EXPECT_THAT(errors, HasSubstr(c.failingObject));
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_EQ(frame->active, c.activeAfter);
    EXPECT_EQ(frame->homing, c.homingAfter);
    expectLooks(*frame, c.looks);
    EXPECT_EQ(frame->pos_slider->GetValue(), c.faderAfter);
    EXPECT_EQ(frame->last_pos, c.faderAfter);
    c.thenCheck(*frame);
  }
}

// The fader shows the target the drive took: a failed move puts it back, so that the next move
// is measured from the same place as the running target.
TEST_F(MotionTest, FailedMoveReturnsTheFader) {
  auto frame = drives.windowFor(kNode);
  frame->state_click();
  frame->lastTarget = 1000;
  drives.failOn(kNode, "TargetPosition");
  testing::internal::CaptureStderr();
  drag(*frame, 15);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("TargetPosition"));
  drives.failOn(kNode, "");
  EXPECT_EQ(frame->last_pos, 0);
  EXPECT_EQ(frame->lastTarget, 1000);
  EXPECT_EQ(frame->pos_slider->GetValue(), 0);
  drives.drive(kNode).clearTransfers();
  drag(*frame, 30);
  EXPECT_THAT(rig::sequences(drives.drive(kNode)), ElementsAre("moveToTarget 1341"));
}

TEST_F(MotionTest, WindowWithoutDrive) {
  auto frame = gui_test::makeWindow<MyFrame>(nullptr, wxID_ANY, "");
  testing::internal::CaptureStderr();
  stateClick(*frame);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_THAT(errors, HasSubstr("no drive"));
  EXPECT_FALSE(frame->active);
  // The no-event overload hands the error to its caller.
  EXPECT_ANY_THROW(frame->home_click());
  EXPECT_FALSE(frame->homing);
}

}  // namespace
