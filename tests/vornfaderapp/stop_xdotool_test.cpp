// The stop key pressed through the X server (XTest via xdotool) while the GUI thread is held: by
// a homing, by the torque field's message dialog. The press watch's own thread sends the stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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
using testing::Not;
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
    if (id.empty()) return ::testing::AssertionFailure() << "no X window for window " << index;
    // A window manager hands the focus on activation, and may hold it back from a window it has
    // just mapped (metacity does); without one, the focus is set directly. The loop runs
    // meanwhile, so the window can take what it is given.
    for (int attempt = 0; attempt < 10; ++attempt) {
      if (!xdotool("windowactivate " + id + " 2>/dev/null")) xdotool("windowfocus " + id);
      gui_test::pumpFor(std::chrono::milliseconds(200));
      if (run("xdotool getwindowfocus").out == id + "\n") return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "could not focus window " << index;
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

// Another program's window on the display: a plain X client of its own, closed with the test.
class OtherProgram {
 public:
  OtherProgram() : title_("other-program-" + std::to_string(::getpid())) {
    pid_ = run("xmessage -title " + title_ + " 'another program' >/dev/null 2>&1 & echo $!").out;
    window = xWindow(title_);
  }
  ~OtherProgram() {
    if (!pid_.empty()) run("kill " + pid_);
  }
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;

  /// The keyboard to this window, as the operator's click would give it.
  bool holdsFocus() const { return run("xdotool getwindowfocus").out == window + "\n"; }

  bool focus() const {
    if (window.empty() || !xdotool("windowactivate --sync " + window + " 2>/dev/null") &&
                              !xdotool("windowfocus --sync " + window))
      return false;
    for (int i = 0; i < 50; ++i) {
      if (run("xdotool getwindowfocus").out == window + "\n") return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  std::string window;

 private:
  std::string title_;
  std::string pid_;
};

constexpr const char* kSecondPanel = "VORNFADER_SECOND_PANEL";

// F9 into another program's window stops the drives of every panel on the display: this one's,
// and those of a second panel process with drives of its own. Esc there ends neither.
TEST_F(StopThroughX, TheStopKeyActsWhicheverWindowHasTheKeyboard) {
  if (run("command -v xmessage").status != 0) GTEST_SKIP() << "xmessage is not installed";
  const std::string ready = testing::TempDir() + "second-panel-" + std::to_string(::getpid());
  std::remove(ready.c_str());
  CommandResult second;
  std::thread secondPanel([&] {
    second = run(std::string(kSecondPanel) + "=" + ready + " /proc/" + std::to_string(::getpid()) +
                 "/exe --gtest_filter=StopThroughX.SecondPanel 2>&1");
  });
  rig::DriveRig drives({5, 9});
  Panel panel(drives, 2);
  ASSERT_TRUE(panel.watch.watching()) << "no XInput 2 on this X server";
  const OtherProgram other;
  ASSERT_FALSE(other.window.empty()) << "the other program's window did not come up";
  for (int i = 0; i < 200 && !std::ifstream(ready); ++i) gui_test::pumpFor(50ms);
  const bool secondReady = static_cast<bool>(std::ifstream(ready));
  bool focused = false;
  // A window manager may hand the focus back to a panel window that it maps or raises late
  // (metacity does): the other program must still hold it once things have settled.
  for (int attempt = 0; secondReady && !focused && attempt < 10; ++attempt) {
    if (!other.focus()) continue;
    gui_test::pumpFor(300ms);
    focused = other.holdsFocus();
  }
  if (focused) {
    for (const auto& frame : panel.frames) drives.drive(frame->ID).clearTransfers();
    ASSERT_TRUE(xdotool("key Escape"));
    gui_test::pumpFor(300ms);
    EXPECT_FALSE(drive::endRaised()) << "Esc into another program's window ended the panel";
    ASSERT_TRUE(xdotool("key F9"));
    EXPECT_TRUE(pumpUntil([&] { return panel.allQuickStopped(drives); }));
    EXPECT_TRUE(pumpUntil([&] { return !panel.frames[0]->active && !panel.frames[1]->active; }));
  }
  secondPanel.join();
  ASSERT_TRUE(secondReady) << second.out;
  ASSERT_TRUE(focused) << "the other program's window did not take the keyboard";
  EXPECT_EQ(second.status, 0) << second.out;
  EXPECT_THAT(second.out, HasSubstr("second panel: every drive quick-stopped"));
  for (const auto& frame : panel.frames)
    EXPECT_EQ(rig::downloads(drives.drive(frame->ID)), std::vector<std::string>{"ControlWord=2"});
  std::remove(ready.c_str());
}

// The second panel of the test above, in a process of its own.
TEST_F(StopThroughX, SecondPanel) {
  const char* ready = std::getenv(kSecondPanel);
  if (ready == nullptr) GTEST_SKIP() << "runs only as the second panel of another test";
  rig::DriveRig drives({7, 8, 11});
  Panel panel(drives, 3);
  ASSERT_TRUE(panel.watch.watching());
  std::ofstream(ready) << "ready";
  // Nothing ends this panel but F9; the other test gives up long before.
  const bool stopped = pumpUntil([&] { return panel.allQuickStopped(drives); }, 20s);
  EXPECT_FALSE(drive::endRaised());
  std::puts(stopped ? "second panel: every drive quick-stopped" : "second panel: not stopped");
  std::fflush(stdout);
  ASSERT_TRUE(stopped);
}

constexpr const char* kEscChild = "VORNFADER_ESC_HOMING_CHILD";

// Esc while a homing holds the GUI thread: the homing ends at once, with nothing more of its
// own, and every drive goes to mode 0; not 30 s later, once the drive is home. The end is the
// real process's, so it runs in a child process.
TEST_F(StopThroughX, EscEndsAHomingAtOnceAndIdlesEveryDrive) {
  const CommandResult child =
      run(std::string(kEscChild) + "=1 /proc/" + std::to_string(::getpid()) +
          "/exe --gtest_filter=StopThroughX.EscDuringHoming 2>&1");
  EXPECT_EQ(child.status, 0) << child.out;
  EXPECT_THAT(child.out, HasSubstr("node 12: homing ended: the panel is closing"));
  EXPECT_THAT(child.out, HasSubstr("Closing Frame...\n"));
  EXPECT_THAT(child.out, Not(HasSubstr("Esc did not end the program")));
  const std::size_t at = child.out.find("ended after ");
  ASSERT_NE(at, std::string::npos) << child.out;
  // Generous: the homing had 29.7 s to go.
  EXPECT_LT(std::stol(child.out.substr(at + 12)), 1000) << "ms from Esc to the end";
  // Node 12: its homing mode and bit 4 set, then only the end's mode 0.
  EXPECT_THAT(child.out,
              HasSubstr("node 12 got: SetModeOfOperation=6 ControlWord=31 SetModeOfOperation=0\n"));
  EXPECT_THAT(child.out, HasSubstr("node 5 got: SetModeOfOperation=0\n"));
}

TEST_F(StopThroughX, EscDuringHoming) {
  if (std::getenv(kEscChild) == nullptr)
    GTEST_SKIP() << "runs only as the child of EscEndsAHomingAtOnceAndIdlesEveryDrive";
  rig::DriveRig drives({5, 9, 12});
  auto timing = drives.drive(12).timing();
  timing.homingTime = std::chrono::seconds(30);
  drives.drive(12).setTiming(timing);
  RealPacer realWaits;
  const drive::ScopedPacer pacing(realWaits);
  Panel panel(drives, 3);
  ASSERT_TRUE(panel.watch.watching()) << "no XInput 2 on this X server";
  MyFrame& twelve = *panel.frames[2];
  rig::homeClick(twelve);  // armed
  ASSERT_TRUE(panel.focus(0));
  for (const auto& frame : panel.frames) drives.drive(frame->ID).clearTransfers();

  static std::atomic<std::chrono::steady_clock::rep> pressed{0};
  MyFrame::exitProcess = [&drives, exit = MyFrame::exitProcess](int status) {
    const std::chrono::steady_clock::duration since(
        std::chrono::steady_clock::now().time_since_epoch().count() - pressed.load());
    std::printf("ended after %lld ms\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(since).count()));
    for (const int node : {5, 12}) {
      std::string got;
      for (const std::string& d : rig::downloads(drives.drive(node))) got += " " + d;
      std::printf("node %d got:%s\n", node, got.c_str());
    }
    exit(status);
  };
  std::thread operatorHand([] {
    std::this_thread::sleep_for(300ms);
    pressed = std::chrono::steady_clock::now().time_since_epoch().count();
    xdotool("key Escape");
  });
  operatorHand.detach();
  rig::homeClick(twelve);  // returns when the homing ends
  pumpUntil([] { return false; }, 5s);
  std::puts("Esc did not end the program");
  std::fflush(stdout);
  std::_Exit(3);
}

}  // namespace

// Last: its macros (None, Status, Bool) would break every header after it.
#include <X11/Xlib.h>

namespace {

// What a window manager sends for a window's close box: WM_DELETE_WINDOW to the window.
bool clickCloseBox(const std::string& window) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = std::stoul(window);
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(display, event.xclient.window, False, NoEventMask, &event) != 0;
  XCloseDisplay(display);
  return sent;
}

constexpr const char* kCloseChild = "VORNFADER_CLOSE_HOMING_CHILD";

// The close box of one window while another's homing holds the GUI thread: the homing ends at
// once with nothing more of its own, and the window closes as it does at any time (its own
// drive to mode 0, its node released, the bus closed, status 0); not 30 s later.
TEST_F(StopThroughX, TheCloseBoxEndsAHomingAtOnce) {
  const CommandResult child =
      run(std::string(kCloseChild) + "=1 /proc/" + std::to_string(::getpid()) +
          "/exe --gtest_filter=StopThroughX.CloseBoxDuringHoming 2>&1");
  EXPECT_EQ(child.status, 0) << child.out;
  EXPECT_THAT(child.out, HasSubstr("node 12: homing ended: the panel is closing"));
  EXPECT_THAT(child.out, HasSubstr("Removing Vorn...\nClosing Frame...\n"));
  EXPECT_THAT(child.out, Not(HasSubstr("the close did not end the program")));
  const std::size_t at = child.out.find("ended after ");
  ASSERT_NE(at, std::string::npos) << child.out;
  EXPECT_LT(std::stol(child.out.substr(at + 12)), 1000) << "ms from the close box to the end";
  // The closed window's drive idled; the homing drive got nothing after its bit 4.
  EXPECT_THAT(child.out, HasSubstr("node 5 got: SetModeOfOperation=0\n"));
  EXPECT_THAT(child.out, HasSubstr("node 12 got: SetModeOfOperation=6 ControlWord=31\n"));
}

TEST_F(StopThroughX, CloseBoxDuringHoming) {
  if (std::getenv(kCloseChild) == nullptr)
    GTEST_SKIP() << "runs only as the child of TheCloseBoxEndsAHomingAtOnce";
  rig::DriveRig drives({5, 9, 12});
  auto timing = drives.drive(12).timing();
  timing.homingTime = std::chrono::seconds(30);
  drives.drive(12).setTiming(timing);
  RealPacer realWaits;
  const drive::ScopedPacer pacing(realWaits);
  Panel panel(drives, 3);
  ASSERT_TRUE(panel.watch.watching()) << "no XInput 2 on this X server";
  MyFrame& twelve = *panel.frames[2];
  rig::homeClick(twelve);  // armed
  const std::string five = xWindow(titleFor(5));
  ASSERT_FALSE(five.empty());
  for (const auto& frame : panel.frames) drives.drive(frame->ID).clearTransfers();

  static std::atomic<std::chrono::steady_clock::rep> clicked{0};
  MyFrame::exitProcess = [&drives, exit = MyFrame::exitProcess](int status) {
    const std::chrono::steady_clock::duration since(
        std::chrono::steady_clock::now().time_since_epoch().count() - clicked.load());
    std::printf("ended after %lld ms\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(since).count()));
    for (const int node : {5, 12}) {
      std::string got;
      for (const std::string& d : rig::downloads(drives.drive(node))) got += " " + d;
      std::printf("node %d got:%s\n", node, got.c_str());
    }
    exit(status);
  };
  std::thread operatorHand([five] {
    std::this_thread::sleep_for(300ms);
    clicked = std::chrono::steady_clock::now().time_since_epoch().count();
    clickCloseBox(five);
  });
  operatorHand.detach();
  rig::homeClick(twelve);  // returns when the homing ends
  pumpUntil([] { return false; }, 5s);
  std::puts("the close did not end the program");
  std::fflush(stdout);
  std::_Exit(3);
}

}  // namespace
