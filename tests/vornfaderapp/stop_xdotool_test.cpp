// The stop key pressed through the X server (XTest via xdotool) while the GUI thread is held: by
// a homing, by the torque field's message dialog. The press watch's own thread sends the stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "drive/pacer.h"
#include "drive/stop.h"
#include "drive_rig.h"
#include "gui_harness.h"
#include "shell_command.h"
#include "vornfaderapp/stop_key.h"
#include "vornfaderapp/stop_key_press_watch.h"

namespace {

using gui_test::pumpUntil;
using gui_test::WindowPtr;
using sim::cia402::PowerState;
using testing::HasSubstr;
using namespace std::chrono_literals;

using shell::CommandResult;
using shell::run;

std::string titleFor(int node) {
  return "stop-xdotool-" + std::to_string(::getpid()) + "-" + std::to_string(node);
}

// The shown X window of that title, waiting for it up to five seconds; empty when there is none.
std::string xWindow(const std::string& title) {
  const CommandResult found =
      run("timeout 5 xdotool search --sync --onlyvisible --name '^" + title + "$'");
  return found.status == 0 ? found.out.substr(0, found.out.find('\n')) : "";
}

// The pixels of a part of the screen as the X server holds them, as raw RGB.
std::string screenPixels(const wxRect& area) {
  return run("import -window root -crop " + std::to_string(area.width) + "x" +
             std::to_string(area.height) + "+" + std::to_string(area.x) + "+" +
             std::to_string(area.y) + " -depth 8 rgb:-")
      .out;
}

// The shown message dialog of this process: GTK gives it no title. Empty after five seconds
// without one.
std::string messageDialog() {
  const std::string pid = std::to_string(::getpid());
  for (int i = 0; i < 50; ++i) {
    const CommandResult shown = run("xdotool search --onlyvisible --pid " + pid);
    std::size_t from = 0;
    for (std::size_t end = shown.out.find('\n'); end != std::string::npos;
         from = end + 1, end = shown.out.find('\n', from)) {
      const std::string id = shown.out.substr(from, end - from);
      if (run("xdotool getwindowname " + id).out == "\n") return id;
    }
    std::this_thread::sleep_for(100ms);
  }
  return "";
}

bool xdotool(const std::string& arguments) {
  return run("xdotool " + arguments).status == 0;
}

// Real waits, cut short by the stop as in the program (the rig's waits are instant).
class RealPacer final : public drive::Pacer {
 public:
  void sleepFor(std::chrono::microseconds duration) override {
    drive::sleepUnlessStopped(duration);
  }
  Clock::time_point now() const override { return Clock::now(); }
};

// Shown windows side by side, every key handler bound on the application object as start-up
// binds them, the stop key's last; and the press watch.
class Panel {
 public:
  Panel(rig::DriveRig& drives, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      frames.push_back(drives.window());
      MyFrame& frame = *frames.back();
      frame.SetTitle(titleFor(frame.ID));
      frame.Move(static_cast<int>(i) * 200, 0);
      frame.Show();
      wxTheApp->Bind(wxEVT_KEY_DOWN, &MyFrame::onKeyDown, &frame);
    }
    wxTheApp->Bind(wxEVT_KEY_DOWN, &stop_key::onKeyDown);
    pumpUntil([&] {
      for (const auto& frame : frames)
        if (!frame->IsShownOnScreen()) return false;
      return true;
    });
    stop_key::forgetPresses();
    for (const auto& frame : frames) frame->runAction([&frame] { frame->state_click(); });
  }
  ~Panel() {
    wxTheApp->Unbind(wxEVT_KEY_DOWN, &stop_key::onKeyDown);
    for (const auto& frame : frames)
      if (frame) wxTheApp->Unbind(wxEVT_KEY_DOWN, &MyFrame::onKeyDown, frame.get());
  }
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  ::testing::AssertionResult focus(std::size_t index) {
    const std::string id = xWindow(titleFor(frames.at(index)->ID));
    if (id.empty() || !xdotool("windowfocus --sync " + id))
      return ::testing::AssertionFailure() << "could not focus window " << index;
    gui_test::pumpEvents();
    return ::testing::AssertionSuccess();
  }
  bool allQuickStopped(rig::DriveRig& drives) const {
    for (const auto& frame : frames)
      if (drives.drive(frame->ID).powerState() != PowerState::QuickStopActive) return false;
    return true;
  }

  std::vector<WindowPtr<MyFrame>> frames;
  const stop_key::PressWatch watch;
};

std::size_t stopLines(const std::string& log) {
  std::size_t lines = 0;
  for (std::size_t at = log.find("stop key: quick stop to node"); at != std::string::npos;
       at = log.find("stop key: quick stop to node", at + 1))
    ++lines;
  return lines;
}

class StopThroughX : public gui_test::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    if (run("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool is not installed";
  }
};

// The second home click holds the GUI thread in the wait for homing attained; F9 stops every
// drive from the watch's thread, the wait ends at its next look, and the click sends nothing
// after it.
TEST_F(StopThroughX, TheStopKeyEndsAHomingAndStopsEveryDriveMeanwhile) {
  rig::DriveRig drives({5, 9, 12});
  auto timing = drives.drive(12).timing();
  timing.homingTime = std::chrono::seconds(30);
  drives.drive(12).setTiming(timing);
  RealPacer realWaits;
  const drive::ScopedPacer pacing(realWaits);
  Panel panel(drives, 3);
  ASSERT_TRUE(panel.watch.watching()) << "no XInput 2 on this X server";
  MyFrame& twelve = *panel.frames[2];
  ASSERT_EQ(twelve.ID, 12);
  rig::homeClick(twelve);  // armed
  ASSERT_TRUE(panel.focus(0));
  for (const auto& frame : panel.frames) drives.drive(frame->ID).clearTransfers();

  gui_test::pumpFor(100ms);
  const wxRect button = twelve.state_button->GetScreenRect();
  const std::string armed = screenPixels(button);
  std::string homing;

  std::atomic<bool> stoppedDuringTheClick{false};
  testing::internal::CaptureStderr();
  std::thread operatorHand([&] {
    std::this_thread::sleep_for(300ms);
    homing = screenPixels(button);
    xdotool("key F9");
    for (int i = 0; i < 500 && !panel.allQuickStopped(drives); ++i)
      std::this_thread::sleep_for(10ms);
    stoppedDuringTheClick = panel.allQuickStopped(drives);
  });
  rig::homeClick(twelve);  // returns when the homing ends
  operatorHand.join();
  ASSERT_TRUE(pumpUntil([&] { return !panel.frames[0]->active && !twelve.active; }));
  const std::string log = testing::internal::GetCapturedStderr();

  EXPECT_TRUE(stoppedDuringTheClick);
  // "Homing..." is on the screen during the wait, no longer "Armed".
  EXPECT_FALSE(armed.empty());
  EXPECT_NE(homing, armed) << "the state button was not drawn again before the wait";
  EXPECT_THAT(log, HasSubstr("node 12: homing ended by the stop key"));
  EXPECT_EQ(stopLines(log), 1U) << log;
  // The homing started and was never finished: no bit 4 cleared, no mode restored.
  const std::vector<std::string> sent = rig::downloads(drives.drive(12));
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), "ControlWord=2");
  EXPECT_THAT(sent, testing::Not(testing::Contains("SetModeOfOperation=1")));
  EXPECT_EQ(twelve.state_button->GetLabel(), "Activate");
}

// The torque field's message dialog runs a modal loop of the toolkit's own, which hands no key
// to the windows: F9 stops the drives while it is up.
TEST_F(StopThroughX, TheStopKeyActsWhileTheTorqueDialogIsUp) {
  rig::DriveRig drives({5, 9});
  Panel panel(drives, 2);
  ASSERT_TRUE(panel.watch.watching()) << "no XInput 2 on this X server";
  MyFrame& five = *panel.frames[0];
  gui_test::answerDialogsWith(wxID_NONE);  // the dialog is shown, as to the operator

  std::atomic<bool> stoppedWhileUp{false};
  std::atomic<bool> dialogSeen{false};
  testing::internal::CaptureStderr();
  std::thread operatorHand([&] {
    const std::string dialog = messageDialog();
    dialogSeen = !dialog.empty();
    if (!dialogSeen) return;
    xdotool("windowfocus --sync " + dialog);
    xdotool("key F9");
    for (int i = 0; i < 500 && !panel.allQuickStopped(drives); ++i)
      std::this_thread::sleep_for(10ms);
    stoppedWhileUp = panel.allQuickStopped(drives) && messageDialog() == dialog;
    xdotool("windowfocus --sync " + dialog);
    xdotool("key Return");
  });
  rig::enter(five.max_trq, "900000");
  operatorHand.join();
  gui_test::answerDialogsWith(wxID_OK);
  ASSERT_TRUE(pumpUntil([&] { return !five.active && !panel.frames[1]->active; }));
  const std::string log = testing::internal::GetCapturedStderr();

  ASSERT_TRUE(dialogSeen) << "the torque dialog did not come up";
  EXPECT_TRUE(stoppedWhileUp);
  EXPECT_EQ(stopLines(log), 1U) << log;
}

// One press, one burst, whatever the number of drives and however long the key is held; the
// next press sends again.
TEST_F(StopThroughX, OnePressOneBurstAndAHeldKeyRepeatsNothing) {
  struct Case {
    const char* name;
    std::vector<int> nodes;
    std::vector<std::string> presses;  // xdotool commands
    std::size_t bursts;
  };
  const Case cases[] = {
      {"three presses, three drives", {5, 9, 12}, {"key F9", "key F9", "key F9"}, 3},
      {"one press, one drive", {5}, {"key F9"}, 1},
      {"held for a second, then pressed again",
       {5, 9, 12},
       {"keydown F9 sleep 1 keyup F9", "key F9"},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig::DriveRig drives(c.nodes);
    Panel panel(drives, c.nodes.size());
    ASSERT_TRUE(panel.watch.watching()) << "no XInput 2 on this X server";
    ASSERT_TRUE(panel.focus(0));
    for (const auto& frame : panel.frames) drives.drive(frame->ID).clearTransfers();

    testing::internal::CaptureStderr();
    for (const std::string& press : c.presses) {
      ASSERT_TRUE(xdotool(press));
      gui_test::pumpFor(150ms);
    }
    gui_test::pumpFor(300ms);
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(stopLines(log), c.bursts) << log;
    for (const auto& frame : panel.frames)
      EXPECT_EQ(rig::downloads(drives.drive(frame->ID)),
                std::vector<std::string>(c.bursts, "ControlWord=2"))
          << frame->ID;
  }
}

}  // namespace
