// Real key presses through the X server (XTest via xdotool) into shown fader windows: the path
// from the keyboard through GTK and wx to every window's key handler.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "drive_rig.h"
#include "gui_harness.h"
#include "shell_command.h"
#include "vornfaderapp/stop_key.h"
#include "vornfaderapp/stop_key_press_watch.h"

namespace {

using gui_test::GuiTest;
using gui_test::pumpUntil;
using gui_test::WindowPtr;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;

using shell::CommandResult;
using shell::run;

bool haveXdotool() {
  return run("command -v xdotool").status == 0;
}

// A window's title made unique to this process, so xdotool finds exactly it.
std::string titleFor(int node) {
  return "keys-xdotool-" + std::to_string(::getpid()) + "-" + std::to_string(node);
}

// Shows the windows side by side and binds their key handlers on the application object, as
// start-up does.
class ShownWindows {
 public:
  ShownWindows(rig::DriveRig& drives, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      frames.push_back(drives.window());
      MyFrame& frame = *frames.back();
      frame.SetTitle(titleFor(frame.ID));
      frame.Move(static_cast<int>(i) * 200, 0);
      frame.Show();
      wxTheApp->Bind(wxEVT_KEY_DOWN, &MyFrame::onKeyDown, &frame);
    }
    pumpUntil([&] {
      for (const auto& frame : frames) {
        if (!frame->IsShownOnScreen()) return false;
      }
      return true;
    });
  }
  ~ShownWindows() {
    for (const auto& frame : frames) {
      if (frame) wxTheApp->Unbind(wxEVT_KEY_DOWN, &MyFrame::onKeyDown, frame.get());
    }
  }
  ShownWindows(const ShownWindows&) = delete;
  ShownWindows& operator=(const ShownWindows&) = delete;

  MyFrame& withNode(int id) {
    for (const auto& frame : frames) {
      if (frame->ID == id) return *frame;
    }
    throw std::out_of_range("no window for node " + std::to_string(id));
  }

  std::vector<WindowPtr<MyFrame>> frames;
};

// A window manager maps a window some time after it was shown, and the X server refuses the
// focus to a window not yet mapped.
bool giveXFocus(const std::string& id) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (run("xdotool windowfocus --sync " + id + " 2>/dev/null").status == 0) return true;
    gui_test::pumpFor(std::chrono::milliseconds(100));
  }
  return false;
}

// Gives the X focus to the window's toplevel and the toolkit focus to one of its controls.
::testing::AssertionResult focus(MyFrame& frame, wxWindow& control) {
  const CommandResult found = run("xdotool search --name '^" + titleFor(frame.ID) + "$'");
  if (found.status != 0 || found.out.empty()) {
    return ::testing::AssertionFailure() << "xdotool found no window " << titleFor(frame.ID);
  }
  const std::string id = found.out.substr(0, found.out.find('\n'));
  if (!giveXFocus(id)) {
    return ::testing::AssertionFailure() << "xdotool could not focus window " << id;
  }
  gui_test::pumpEvents();
  control.SetFocus();
  gui_test::pumpUntil([&] { return wxWindow::FindFocus() == &control; }, std::chrono::seconds(2));
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult key(const std::string& keys) {
  if (run("xdotool key --delay 20 " + keys).status != 0) {
    return ::testing::AssertionFailure() << "xdotool key " << keys << " failed";
  }
  return ::testing::AssertionSuccess();
}

class KeysThroughX : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    if (!haveXdotool()) GTEST_SKIP() << "xdotool is not installed";
  }
};

// Gives the X focus to the window's toplevel only: the toolkit focus stays where the window
// keeps it.
::testing::AssertionResult focusWindow(MyFrame& frame) {
  const CommandResult found = run("xdotool search --name '^" + titleFor(frame.ID) + "$'");
  if (found.status != 0 || found.out.empty()) {
    return ::testing::AssertionFailure() << "xdotool found no window " << titleFor(frame.ID);
  }
  const std::string id = found.out.substr(0, found.out.find('\n'));
  if (!giveXFocus(id)) {
    return ::testing::AssertionFailure() << "xdotool could not focus window " << id;
  }
  gui_test::pumpEvents();
  return ::testing::AssertionSuccess();
}

TEST_F(KeysThroughX, KeysActFromTheFaderAndNeverFromAField) {
  rig::DriveRig drives({9, 5});  // node 9 answered first: slot 0 (Q/A), node 5 slot 1 (W/S)
  ShownWindows windows(drives, 2);
  MyFrame& five = windows.withNode(5);
  MyFrame& nine = windows.withNode(9);

  // A window starts with the focus on its fader, so the keys work at once.
  ASSERT_TRUE(focusWindow(five));
  ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == five.pos_slider; }));
  ASSERT_TRUE(key("bracketleft"));
  ASSERT_TRUE(pumpUntil([&] { return five.active && nine.active; }));
  EXPECT_EQ(five.state_button->GetLabel(), "Idle");
  ASSERT_TRUE(key("q"));
  ASSERT_TRUE(pumpUntil([&] { return nine.pos_slider->GetValue() == 15; }));

  // Shift arrives as a key of its own and moves nothing; the letter still counts once.
  ASSERT_TRUE(key("shift+w"));
  ASSERT_TRUE(pumpUntil([&] { return five.pos_slider->GetValue() == 15; }));

  // Typed into a field, the letters are the field's: "1e1" and Ctrl+A move nothing.
  ASSERT_TRUE(focus(five, *five.max_pos));
  five.max_pos->ChangeValue("");
  drives.drive(5).clearTransfers();
  drives.drive(9).clearTransfers();
  ASSERT_TRUE(key("q w 1 e 1"));
  ASSERT_TRUE(pumpUntil([&] { return five.max_pos->GetValue() == "qw1e1"; }))
      << five.max_pos->GetValue();
  ASSERT_TRUE(key("ctrl+a"));
  ASSERT_TRUE(pumpUntil([&] { return five.max_pos->GetStringSelection() == "qw1e1"; }));
  ASSERT_TRUE(key("bracketright"));
  ASSERT_TRUE(pumpUntil([&] { return five.max_pos->GetValue() == "]"; }));
  gui_test::pumpFor(std::chrono::milliseconds(100));
  EXPECT_EQ(five.pos_slider->GetValue(), 15);
  EXPECT_EQ(nine.pos_slider->GetValue(), 15);
  EXPECT_TRUE(five.active && nine.active);
  EXPECT_THAT(drives.drive(5).transfers(), testing::IsEmpty());
  EXPECT_THAT(drives.drive(9).transfers(), testing::IsEmpty());

  // Enter applies the value and hands the focus back to the fader.
  five.max_pos->ChangeValue("90");
  ASSERT_TRUE(key("Return"));
  ASSERT_TRUE(pumpUntil([&] { return five.pos_slider->GetMax() == 90; }));
  ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == five.pos_slider; }));
  ASSERT_TRUE(key("w"));
  ASSERT_TRUE(pumpUntil([&] { return five.pos_slider->GetValue() == 30; }));

  // With NumLock on, a letter is still a letter.
  ASSERT_TRUE(key("Num_Lock"));
  ASSERT_TRUE(key("a"));
  const bool stepped = pumpUntil([&] { return nine.pos_slider->GetValue() == 0; });
  ASSERT_TRUE(key("Num_Lock"));
  EXPECT_TRUE(stepped) << "NumLock on: the fader key did not act";

  // Ctrl+A outside a field is a chord too.
  drives.drive(9).clearTransfers();
  ASSERT_TRUE(key("ctrl+a alt+a"));
  gui_test::pumpFor(std::chrono::milliseconds(200));
  EXPECT_EQ(nine.pos_slider->GetValue(), 0);
  EXPECT_THAT(drives.drive(9).transfers(), testing::IsEmpty());

  ASSERT_TRUE(key("bracketright"));
  ASSERT_TRUE(pumpUntil([&] { return !five.active && !nine.active; }));
  EXPECT_EQ(nine.state_button->GetLabel(), "Activate");
}

// F9 reaches the stop whichever control has the focus: no control takes it for itself.
TEST_F(KeysThroughX, TheStopKeyActsFromEveryControl) {
  rig::DriveRig drives({5, 9});
  ShownWindows windows(drives, 2);
  wxTheApp->Bind(wxEVT_KEY_DOWN, &stop_key::onKeyDown);
  MyFrame& five = windows.withNode(5);
  MyFrame& nine = windows.withNode(9);
  std::vector<wxWindow*> controls = {five.pos_slider,      five.state_button, five.home_button,
                                     five.max_pos,         five.min_pos,      five.max_trq,
                                     five.gear_ratio_input};
  for (wxWindow* control : controls) {
    SCOPED_TRACE(control->GetName().utf8_string());
    for (MyFrame* frame : {&five, &nine})
      if (!frame->active) frame->runAction([frame] { frame->state_click(); });
    ASSERT_TRUE(five.active && nine.active);
    ASSERT_TRUE(focus(five, *control));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(key("F9"));
    const bool stopped = pumpUntil([&] { return !five.active && !nine.active; });
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(drives.drive(9).powerState(), sim::cia402::PowerState::QuickStopActive);
  }
  wxTheApp->Unbind(wxEVT_KEY_DOWN, &stop_key::onKeyDown);
}

// The xdotool commands of a case, for the windows as they stand on the screen.
using Input = std::function<std::string(MyFrame& five)>;

Input keys(const std::string& names) {
  return [names](MyFrame&) { return "key --delay 20 " + names; };
}

// The pointer to the middle of a control, a click of `button` there (4: the wheel up), then the
// keys.
Input clickThen(wxWindow* (*control)(MyFrame&), int button, const std::string& names) {
  return [=](MyFrame& five) {
    const wxRect r = control(five)->GetScreenRect();
    return "mousemove --sync " + std::to_string(r.x + r.width / 2) + " " +
           std::to_string(r.y + r.height / 2) + " click " + std::to_string(button) +
           " sleep 0.05 key " + names;
  };
}

// A handler that holds the GUI thread (a homing, a silent drive) leaves the keys pressed and the
// clicks made meanwhile queued behind it, the stop key's among them. What came before the stop
// key sends nothing and says so, the stop comes first once the GUI thread is free, and an
// activation after it brings the drives back.
TEST_F(KeysThroughX, KeysQueuedBeforeTheStopKeySendNothing) {
  rig::DriveRig drives({5, 9});  // node 5: Q/A, node 9: W/S
  ShownWindows windows(drives, 2);
  wxTheApp->Bind(wxEVT_KEY_DOWN, &stop_key::onKeyDown);
  stop_key::forgetPresses();
  const stop_key::PressWatch watch;
  ASSERT_TRUE(watch.watching()) << "no XInput 2 on this X server";
  MyFrame& five = windows.withNode(5);
  MyFrame& nine = windows.withNode(9);
  const auto stateButton = [](MyFrame& f) -> wxWindow* { return f.state_button; };
  const auto homeButton = [](MyFrame& f) -> wxWindow* { return f.home_button; };
  const auto fader = [](MyFrame& f) -> wxWindow* { return f.pos_slider; };

  struct Case {
    const char* name;
    bool activeBefore;
    Input input;
    bool activeAfter;
    std::vector<std::string> fiveDid;  // command sequences of node 5 after the input
    const char* dropped;               // the line on standard error; none for nullptr
  };
  const Case cases[] = {
      {"q w q F9", true, keys("q w q F9"), false, {"ControlWord=2"}, nullptr},
      {"F9 q", true, keys("F9 q"), false, {"ControlWord=2"}, nullptr},
      {"F9 [",
       true,
       keys("F9 bracketleft"),
       true,
       {"ControlWord=2", "goOpEnabled", "setPositionMode"},
       nullptr},
      {"[ F9, idle",
       false,
       keys("bracketleft F9"),
       false,
       {"ControlWord=2"},
       "stop key: node 5: key [ came before the quick stop and sends nothing"},
      {"state click, F9, idle",
       false,
       clickThen(stateButton, 1, "F9"),
       false,
       {"ControlWord=2"},
       "stop key: node 5: Activate came before the quick stop and sends nothing"},
      {"home click, F9, idle",
       false,
       clickThen(homeButton, 1, "F9"),
       false,
       {"ControlWord=2"},
       "stop key: node 5: home came before the quick stop and sends nothing"},
      // The wheel commands nothing by itself, before a stop or not.
      {"fader wheel, F9", true, clickThen(fader, 4, "F9"), false, {"ControlWord=2"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (MyFrame* frame : {&five, &nine}) {
      if (!frame->active) frame->runAction([frame] { frame->state_click(); });
      if (!c.activeBefore) frame->runAction([frame] { frame->state_click(); });
      ASSERT_EQ(frame->active, c.activeBefore);
    }
    ASSERT_TRUE(focus(five, *five.pos_slider));
    drives.drive(5).clearTransfers();
    drives.drive(9).clearTransfers();
    const std::uint64_t seen = stop_key::pressesSeen();
    const int faderBefore = five.pos_slider->GetValue();

    testing::internal::CaptureStderr();
    {
      // The input goes in while the GUI thread is held, as by a long handler.
      const MyFrame::HandlerScope held;
      const std::string command = "xdotool " + c.input(five);
      ASSERT_EQ(run(command).status, 0) << command;
      for (int i = 0; i < 500 && stop_key::pressesSeen() == seen; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(stop_key::pressesSeen(), seen) << "the watch saw no press of the stop key";
    // The window system's events first, before the program's own queue, as the event loop
    // takes them.
    wxTheApp->Yield(true);
    ASSERT_TRUE(pumpUntil([&] {
      return drives.drive(9).powerState() == sim::cia402::PowerState::QuickStopActive ||
             !rig::sequences(drives.drive(9)).empty();
    }));
    gui_test::pumpFor(std::chrono::milliseconds(300));  // every input of the case handled
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(rig::sequences(drives.drive(5)), c.fiveDid);
    EXPECT_EQ(rig::sequences(drives.drive(9)).front(), "ControlWord=2");
    EXPECT_EQ(five.active, c.activeAfter);
    if (c.dropped != nullptr) EXPECT_THAT(log, HasSubstr(c.dropped));
    EXPECT_EQ(five.pos_slider->GetValue(), faderBefore) << "the fader shows no move";
    std::size_t lines = 0;
    // Left to right: a window manager may have placed the windows otherwise.
    for (std::size_t at = log.find("quick stop to nodes "); at != std::string::npos;
         at = log.find("quick stop to nodes ", at + 1))
      ++lines;
    EXPECT_EQ(lines, 1U) << log;
  }
  wxTheApp->Unbind(wxEVT_KEY_DOWN, &stop_key::onKeyDown);
}

// Restores the keyboard layout the X server had.
class Layout {
 public:
  explicit Layout(const std::string& name) : ok_(run("setxkbmap " + name).status == 0) {}
  ~Layout() {
    if (ok_) run("setxkbmap us");
  }
  Layout(const Layout&) = delete;
  Layout& operator=(const Layout&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

// The fader's own keys, which the toolkit's slider acts on when it has the focus, move nothing:
// only the step keys move a drive from the keyboard, by 15 degrees. Each key also with a
// modifier, as the slider pages with Ctrl.
TEST_F(KeysThroughX, TheFadersOwnKeysMoveNothing) {
  rig::DriveRig drives({5});  // node 5: Q/A
  ShownWindows windows(drives, 1);
  MyFrame& five = windows.withNode(5);
  five.runAction([&] { five.state_click(); });
  ASSERT_TRUE(five.active);
  ASSERT_TRUE(focus(five, *five.pos_slider));
  const std::int64_t targetBefore = drives.drive(5).value("TargetPosition");
  const char* keys[] = {"Up",      "Down",      "Prior",    "Next",    "Home",     "End",
                        "Left",    "Right",     "KP_Up",    "KP_Down", "KP_Prior", "KP_Next",
                        "KP_Home", "KP_End",    "plus",     "minus",   "KP_Add",   "KP_Subtract",
                        "ctrl+Up", "ctrl+Next", "shift+End"};
  for (const char* pressed : keys) {
    SCOPED_TRACE(pressed);
    drives.drive(5).clearTransfers();
    ASSERT_TRUE(key(pressed));
    gui_test::pumpFor(std::chrono::milliseconds(150));
    EXPECT_EQ(five.pos_slider->GetValue(), 0);
    EXPECT_EQ(five.last_pos, 0);
    EXPECT_THAT(drives.drive(5).transfers(), testing::IsEmpty());
    EXPECT_EQ(wxWindow::FindFocus(), five.pos_slider) << "the key moved the focus";
  }
  // The step keys still reach the panel from the fader, one step each.
  ASSERT_TRUE(key("q"));
  ASSERT_TRUE(pumpUntil([&] { return five.pos_slider->GetValue() == 15; }));
  // 15 degrees are 170.7 counts at a gear ratio of 1.
  EXPECT_NEAR(drives.drive(5).value("TargetPosition") - targetBefore, 170.7, 1.0);
}

// A step key held with a modifier is a chord and moves nothing, Super as well as Ctrl and Alt;
// AltGr is no modifier, as it types characters on many layouts.
TEST_F(KeysThroughX, AStepKeyHeldWithAModifierMovesNothing) {
  if (run("command -v setxkbmap").status != 0) GTEST_SKIP() << "setxkbmap is not installed";
  rig::DriveRig drives({5});  // node 5: Q/A
  ShownWindows windows(drives, 1);
  MyFrame& five = windows.withNode(5);
  five.runAction([&] { five.state_click(); });
  ASSERT_TRUE(five.active);
  struct Case {
    const char* layout;
    const char* keys;
    int faderAfter;
  };
  const Case cases[] = {
      {"us", "Control_L+q", 0},       {"us", "Control_R+q", 0},         {"us", "Alt_L+q", 0},
      {"us", "Alt_R+q", 0},           {"us", "Super_L+q", 0},           {"us", "Super_R+q", 0},
      {"us", "Super_L+Shift_L+q", 0}, {"de", "ISO_Level3_Shift+q", 15}, {"us", "q", 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    const Layout layout(c.layout);
    ASSERT_TRUE(layout.ok());
    ASSERT_TRUE(focus(five, *five.pos_slider));
    drives.drive(5).clearTransfers();
    five.pos_slider->SetValue(0);
    five.last_pos = 0;
    ASSERT_TRUE(key(c.keys));
    if (c.faderAfter != 0) {
      EXPECT_TRUE(pumpUntil([&] { return five.pos_slider->GetValue() == c.faderAfter; }));
    } else {
      gui_test::pumpFor(std::chrono::milliseconds(200));
      EXPECT_EQ(five.pos_slider->GetValue(), 0);
      EXPECT_THAT(drives.drive(5).transfers(), testing::IsEmpty());
    }
  }
}

// On a German layout the brackets are AltGr+8 and AltGr+9.
TEST_F(KeysThroughX, BracketsTypedWithAltGr) {
  if (run("command -v setxkbmap").status != 0) GTEST_SKIP() << "setxkbmap is not installed";
  rig::DriveRig drives({5});
  ShownWindows windows(drives, 1);
  MyFrame& five = windows.withNode(5);
  const Layout german("de");
  ASSERT_TRUE(german.ok());
  ASSERT_TRUE(focusWindow(five));
  ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == five.pos_slider; }));

  ASSERT_TRUE(key("ISO_Level3_Shift+8"));
  ASSERT_TRUE(pumpUntil([&] { return five.active; }));
  ASSERT_TRUE(key("ISO_Level3_Shift+9"));
  ASSERT_TRUE(pumpUntil([&] { return !five.active; }));
  // The plain digit keys are nothing.
  ASSERT_TRUE(key("8"));
  gui_test::pumpFor(std::chrono::milliseconds(200));
  EXPECT_FALSE(five.active);
}

// Esc must end the real process with status 0, so it runs in a child process: this test starts
// the program again with only the child's test below, and checks how it ended.
TEST_F(KeysThroughX, EscEndsTheProgramWithStatusZero) {
  const CommandResult child = run("VORNFADER_ESC_CHILD=1 /proc/" + std::to_string(::getpid()) +
                                  "/exe --gtest_filter=KeysThroughX.EscChild 2>&1");
  EXPECT_EQ(child.status, 0) << child.out;
  EXPECT_THAT(child.out, HasSubstr("Closing Frame...\n"));
  // Ended at once: neither the rest of the child's test nor the test runner's summary ran.
  EXPECT_THAT(child.out, Not(HasSubstr("Esc did not end the program")));
  EXPECT_THAT(child.out, Not(HasSubstr("PASSED")));
}

// The child's test: registered only in the child, so that no other run lists it.
class EscChild final : public KeysThroughX {
 public:
  void TestBody() override;
};

[[maybe_unused]] const bool escChildRegistered =
    std::getenv("VORNFADER_ESC_CHILD") != nullptr &&
    (testing::RegisterTest("KeysThroughX", "EscChild", nullptr, nullptr, __FILE__, __LINE__,
                           []() -> KeysThroughX* { return new EscChild; }),
     true);

void EscChild::TestBody() {
  rig::DriveRig drives({5, 9, 12});
  ShownWindows windows(drives, 3);
  MyFrame& middle = windows.withNode(9);
  middle.state_click();
  ASSERT_TRUE(focus(middle, *middle.min_pos));
  ASSERT_TRUE(key("Escape"));
  pumpUntil([] { return false; }, std::chrono::seconds(5));
  std::puts("Esc did not end the program");
  std::fflush(stdout);
  std::_Exit(3);
}

}  // namespace
