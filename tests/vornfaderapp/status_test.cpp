// The window's status bar: the drive's state after each action, the kind of a failure with its
// whole text in the tooltip until the next action succeeds, and "Homing..." painted while the
// drive homes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wx/tooltip.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "drive/pacer.h"
#include "drive_rig.h"
#include "gui_harness.h"
#include "vornfaderapp/stop_key.h"

namespace {

using gui_test::GuiTest;
using testing::Each;
using testing::HasSubstr;

constexpr int kNode = 5;

wxString state(const MyFrame& frame) {
  return frame.frame_statusbar->GetStatusText(1);
}

// Every tooltip ends with the stop key's hint; after a success it holds nothing else.
const std::string kHint(stop_key::kHint);

wxString detail(const MyFrame& frame) {
  return frame.statusTip();
}

using StatusTest = GuiTest;

TEST_F(StatusTest, ShowsTheDrivesStateAfterEachAction) {
  rig::DriveRig drives({kNode});
  auto frame = drives.windowFor(kNode);
  EXPECT_EQ(state(*frame), "Ready");

  struct Step {
    const char* input;
    const char* shown;
  };
  const Step steps[] = {
      // The state button disarms an armed homing.
      {"state", "Active"},    {"home", "Home armed"}, {"state", "Idle"},
      {"home", "Home armed"}, {"home", "Idle"},       {"home", "Home armed"},
      {"home", "Idle"},       {"state", "Active"},    {"state", "Idle"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.input) + " click, then " + step.shown);
    std::string(step.input) == "state" ? rig::stateClick(*frame) : rig::homeClick(*frame);
    EXPECT_EQ(state(*frame), step.shown);
    EXPECT_EQ(detail(*frame), kHint);
  }
}

TEST_F(StatusTest, AFailureShowsUntilTheNextActionSucceeds) {
  rig::DriveRig drives({kNode});
  drives.network.setSdoTimeout(std::chrono::milliseconds(100));
  auto frame = drives.windowFor(kNode);
  auto driveless = gui_test::makeWindow<MyFrame>(nullptr, wxID_ANY, "");

  struct Case {
    const char* name;
    std::function<void()> fault;
    MyFrame* window;
    const char* shown;
    const char* text;  ///< part of the tooltip and of the line on standard error
  };
  const auto powerLost = [&](bool lost) {
    sim::FaultSettings faults = drives.drive(kNode).faults();
    faults.powerLost = lost;
    drives.drive(kNode).setFaults(faults);
  };
  const Case cases[] = {
      {"the drive refuses", [&] { drives.failOn(kNode, "ControlWord"); }, frame.get(), "Refused",
       "ControlWord"},
      {"the drive does not answer", [&] { powerLost(true); }, frame.get(), "No answer",
       "no answer within 100 ms"},
      {"the window has no drive", [] {}, driveless.get(), "Error", "has no drive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.fault();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    rig::homeClick(*c.window);
    testing::internal::GetCapturedStdout();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(state(*c.window), c.shown);
    EXPECT_THAT(detail(*c.window).utf8_string(), HasSubstr(c.text));
    EXPECT_THAT(errors, HasSubstr(c.text));
    EXPECT_EQ(detail(*c.window).utf8_string(), errors + "\n" + kHint) << "the same text in both";

    // A key that does nothing is no action: the failure stays.
    wxKeyEvent key(wxEVT_KEY_DOWN);
    key.m_keyCode = 'Z';
    c.window->onKeyDown(key);
    EXPECT_EQ(state(*c.window), c.shown);

    drives.failOn(kNode, "");
    powerLost(false);
  }
  // Power back: the next home click arms homing again and says so.
  frame->homing = false;
  testing::internal::CaptureStdout();
  rig::homeClick(*frame);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(state(*frame), "Home armed");
  EXPECT_EQ(detail(*frame), kHint);
}

// Sleeps in real time and notes what the status bar shows at each wait of a sequence.
class WatchingPacer : public drive::Pacer {
 public:
  explicit WatchingPacer(const MyFrame& frame) : frame_(frame) {}
  void sleepFor(std::chrono::microseconds duration) override {
    seen.push_back(state(frame_).utf8_string());
    std::this_thread::sleep_for(duration);
  }
  Clock::time_point now() const override { return Clock::now(); }
  std::vector<std::string> seen;

 private:
  const MyFrame& frame_;
};

TEST_F(StatusTest, HomingIsShownWhileTheDriveHomes) {
  rig::DriveRig drives({kNode});
  auto frame = drives.windowFor(kNode);
  sim::DriveTiming timing = drives.drive(kNode).timing();
  timing.homingTime = std::chrono::milliseconds(150);
  drives.drive(kNode).setTiming(timing);
  testing::internal::CaptureStdout();
  rig::homeClick(*frame);
  WatchingPacer pacer(*frame);
  {
    const drive::ScopedPacer watched(pacer);
    rig::homeClick(*frame);
  }
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(pacer.seen.empty()) << "homing took no wait";
  EXPECT_THAT(pacer.seen, Each(std::string("Homing...")));
  EXPECT_EQ(state(*frame), "Idle");
}

}  // namespace
