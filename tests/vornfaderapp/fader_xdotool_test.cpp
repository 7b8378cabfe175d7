// Real mouse and key input through the X server (XTest via xdotool) into a shown fader window:
// the wheel over the fader, a click in its trough, a drag of its thumb, a double-click on home,
// and the first click on a field after a step. scripts/test-window-managers runs them under
// window managers too.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "canopen/cia402.h"
#include "drive_rig.h"
#include "gui_harness.h"
#include "shell_command.h"

namespace {

using gui_test::GuiTest;
using gui_test::pumpUntil;
using shell::run;
using namespace std::chrono_literals;

std::string title() {
  return "fader-xdotool-" + std::to_string(::getpid());
}

/// The window shown, with its key handler bound on the application object as start-up does,
/// and the X focus given to it.
class ShownWindow {
 public:
  explicit ShownWindow(rig::DriveRig& drives) : frame(drives.window()) {
    frame->SetTitle(title());
    frame->Move(100, 50);
    frame->Show();
    wxTheApp->Bind(wxEVT_KEY_DOWN, &MyFrame::onKeyDown, frame.get());
    pumpUntil([&] { return frame->IsShownOnScreen(); });
    // A window manager maps the window some time after it was shown.
    for (int attempt = 0; attempt < 30 && !focused_; ++attempt) {
      const shell::CommandResult found = run("xdotool search --name '^" + title() + "$'");
      const std::string id = found.out.substr(0, found.out.find('\n'));
      focused_ =
          !id.empty() && run("xdotool windowfocus --sync " + id + " 2>/dev/null").status == 0;
      if (!focused_) gui_test::pumpFor(100ms);
    }
    frame->Raise();
    gui_test::pumpFor(300ms);
  }
  ~ShownWindow() { wxTheApp->Unbind(wxEVT_KEY_DOWN, &MyFrame::onKeyDown, frame.get()); }
  ShownWindow(const ShownWindow&) = delete;
  ShownWindow& operator=(const ShownWindow&) = delete;

  bool focused() const { return focused_; }
  gui_test::WindowPtr<MyFrame> frame;

 private:
  bool focused_ = false;
};

/// Runs an xdotool command, then lets the toolkit handle what it caused.
::testing::AssertionResult xdotool(const std::string& arguments) {
  if (run("xdotool " + arguments).status != 0)
    return ::testing::AssertionFailure() << "xdotool " << arguments << " failed";
  gui_test::pumpFor(400ms);
  return ::testing::AssertionSuccess();
}

/// A point of `control` on the screen, `down` pixels from its top, in the middle across.
std::string at(wxWindow& control, int down) {
  const wxPoint origin = control.GetScreenPosition();
  return std::to_string(origin.x + control.GetSize().x / 2) + " " + std::to_string(origin.y + down);
}

/// A point on the fader's trough, `down` pixels from the control's top: GTK draws the value
/// beside the trough, and takes no press there.
std::string onTrough(wxSlider& slider, int down) {
  GdkRectangle trough{};
  gtk_range_get_range_rect(GTK_RANGE(slider.GetHandle()), &trough);
  const wxPoint origin = slider.GetScreenPosition();
  return std::to_string(origin.x + trough.x + trough.width / 2) + " " +
         std::to_string(origin.y + down);
}

/// Where the fader's thumb is, from the top of the control, in pixels.
int thumbMiddle(wxSlider& slider) {
  gint start = 0;
  gint end = 0;
  gtk_range_get_slider_range(GTK_RANGE(slider.GetHandle()), &start, &end);
  return (start + end) / 2;
}

std::vector<std::string> targets(const sim::SimulatedDrive& drive) {
  std::vector<std::string> out;
  for (const sim::Transfer& t : drive.transfers()) {
    if (t.isDownload() && t.name == "TargetPosition" && t.value)
      out.push_back(std::to_string(*t.value));
  }
  return out;
}

/// ControlWord writes with bit 4 set: set-points, or in homing mode the homing's start.
int bit4Writes(const sim::SimulatedDrive& drive) {
  int count = 0;
  for (const sim::Transfer& t : drive.transfers()) {
    if (t.isDownload() && t.name == "ControlWord" && t.value &&
        (*t.value & canopen::cia402::kCwNewSetPoint) != 0)
      ++count;
  }
  return count;
}

class FaderThroughX : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    if (run("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool is not installed";
  }
};

TEST_F(FaderThroughX, TheWheelAndATroughClickMoveNothingADragMovesToTheThumb) {
  rig::DriveRig drives({5});
  ShownWindow window(drives);
  ASSERT_TRUE(window.focused());
  MyFrame& frame = *window.frame;
  frame.state_click();
  ASSERT_TRUE(frame.active);
  drives.drive(5).clearTransfers();
  wxSlider& fader = *frame.pos_slider;

  // The wheel: up and down, notch by notch, over the fader.
  ASSERT_TRUE(xdotool("mousemove " + onTrough(fader, thumbMiddle(fader))));
  ASSERT_TRUE(xdotool("click --repeat 3 --delay 60 4"));
  ASSERT_TRUE(xdotool("click --repeat 2 --delay 60 5"));
  EXPECT_EQ(fader.GetValue(), 0);
  EXPECT_THAT(targets(drives.drive(5)), testing::IsEmpty()) << "the wheel moved the drive";

  // A click in the trough, far from the thumb, with each button.
  for (const int button : {1, 2, 3}) {
    SCOPED_TRACE("button " + std::to_string(button));
    ASSERT_TRUE(xdotool("mousemove " + onTrough(fader, thumbMiddle(fader) - 60) + " click " +
                        std::to_string(button)));
    EXPECT_EQ(fader.GetValue(), 0);
    EXPECT_THAT(targets(drives.drive(5)), testing::IsEmpty()) << "a trough click moved the drive";
  }

  // The thumb itself, dragged up: the drive follows the thumb, to where it is let go.
  const int thumb = thumbMiddle(fader);
  ASSERT_TRUE(xdotool("mousemove " + onTrough(fader, thumb) + " mousedown 1"));
  for (int dy = 10; dy <= 40; dy += 10)
    ASSERT_TRUE(xdotool("mousemove " + onTrough(fader, thumb - dy)));
  ASSERT_TRUE(xdotool("mouseup 1"));
  EXPECT_GT(fader.GetValue(), 0) << "the drag moved no thumb";
  EXPECT_EQ(frame.last_pos, fader.GetValue());
  const std::vector<std::string> sent = targets(drives.drive(5));
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), std::to_string(std::llround(frame.lastTarget)));
}

TEST_F(FaderThroughX, ADoubleClickOnHomeArmsOnly) {
  rig::DriveRig drives({5});
  ShownWindow window(drives);
  ASSERT_TRUE(window.focused());
  MyFrame& frame = *window.frame;
  drives.drive(5).clearTransfers();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(
      xdotool("mousemove " + at(*frame.home_button, 50) + " click --repeat 2 --delay 80 1"));
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(frame.homing) << "the first click arms";
  EXPECT_EQ(bit4Writes(drives.drive(5)), 0) << "the second click of a double-click homed";
  EXPECT_THAT(errors, testing::HasSubstr("double-click counts as one click"));

  // A second, deliberate click runs it.
  gui_test::pumpFor(600ms);
  ASSERT_TRUE(xdotool("click 1"));
  EXPECT_TRUE(pumpUntil([&] { return !frame.homing; }));
  EXPECT_GT(bit4Writes(drives.drive(5)), 0);
  EXPECT_EQ(frame.pos_slider->GetValue(), 0);
}

// The badge clicked, `[` and a step with the focus on the fader: the very next click on the
// upper-limit field takes the focus, so what is typed goes there. The pointer rests on the
// badge until its tooltip is up, and the poll's next read changes the status bar's tooltip.
TEST_F(FaderThroughX, TheFirstClickOnAFieldAfterAStepTakesTheFocus) {
  rig::DriveRig drives({5});
  ShownWindow window(drives);
  ASSERT_TRUE(window.focused());
  MyFrame& frame = *window.frame;
  ASSERT_TRUE(xdotool("mousemove " + at(*frame.text_1, 20) + " click 1"));
  gui_test::pumpFor(1s);
  ASSERT_TRUE(xdotool("key bracketleft"));
  ASSERT_TRUE(pumpUntil([&] { return frame.active; }));
  // The poll, ten times a second, with a StatusWord that changes the tooltip's detail each time.
  wxTimer poll;
  bool reached = false;
  poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    reached = !reached;
    frame.drive_state.statusWordRead(reached ? 0x1637 : 0x0637, false);
    frame.showFeedback();
  });
  poll.Start(100);
  gui_test::pumpFor(1s);
  ASSERT_THAT(frame.statusTip().utf8_string(), testing::HasSubstr("0x"));
  ASSERT_TRUE(xdotool("key q"));
  ASSERT_EQ(frame.last_pos, 15);
  ASSERT_TRUE(xdotool("mousemove " + at(*frame.max_pos, 10) + " click 1"));
  EXPECT_EQ(wxWindow::FindFocus(), frame.max_pos) << "the first click did not take the focus";
  ASSERT_TRUE(xdotool("key ctrl+a"));
  ASSERT_TRUE(xdotool("type 20"));
  ASSERT_TRUE(xdotool("key Return"));
  EXPECT_EQ(frame.slider_max, 20);
  drives.drive(5).clearTransfers();
  ASSERT_TRUE(xdotool("key q"));
  EXPECT_EQ(frame.last_pos, 20) << "the next step stops at the new limit";
}

}  // namespace
