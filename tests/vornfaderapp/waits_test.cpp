// The windows show their drives' truth while the GUI thread waits: inside another drive's
// homing (the sequences' wait hook) and inside a message dialog's own loop. The poll runs on its
// thread against drives in real time; the bounds are generous, the figures are
// vornfader-bench's.
#include <gtest/gtest.h>
#include <wx/evtloop.h>
#include <wx/modalhook.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "drive/pacer.h"
#include "drive/wait_hook.h"
#include "drive_rig.h"
#include "gui_harness.h"
#include "vornfaderapp/feedback_poll.h"
#include "vornfaderapp/my_frame.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

wxString stateField(const MyFrame& frame) {
  return frame.frame_statusbar->GetStatusText(1);
}

/// Raises a fault on a drive `after` from its start, on a thread of its own.
class Tripper {
 public:
  Tripper(sim::SimulatedDrive& drive, Clock::duration after)
      : thread_([&drive, after, this] {
          std::this_thread::sleep_for(after);
          trippedAt_ = Clock::now().time_since_epoch().count();
          drive.raiseFault(0x2310);
        }) {}
  ~Tripper() { thread_.join(); }
  /// nullopt until it has tripped.
  std::optional<Clock::time_point> trippedAt() const {
    const Clock::rep at = trippedAt_.load();
    if (at == 0) return std::nullopt;
    return Clock::time_point(Clock::duration(at));
  }

 private:
  std::atomic<Clock::rep> trippedAt_{0};
  std::thread thread_;
};

class WaitsTest : public gui_test::GuiTest {
 protected:
  /// How long after the trip node 9's window first said "Fault"; looked at by `look`.
  void lookForFault(const MyFrame& nine, const Tripper& tripper) {
    const auto at = tripper.trippedAt();
    if (!shownAfter && at && stateField(nine).StartsWith("Fault")) shownAfter = Clock::now() - *at;
  }
  std::optional<Clock::duration> shownAfter;
};

TEST_F(WaitsTest, AFaultShowsInItsWindowDuringAnotherDrivesHoming) {
  drive::Pacer& realTime = drive::pacer();  // the process's own, before the rig's instant one
  rig::DriveRig drives({5, 9});
  const drive::ScopedPacer realWaits(realTime);
  auto five = drives.windowFor(5);
  auto nine = drives.windowFor(9);
  sim::DriveTiming timing = drives.drive(5).timing();
  timing.homingTime = 2500ms;
  drives.drive(5).setTiming(timing);
  FeedbackPoll poll(drives.network);
  poll.start();
  ASSERT_TRUE(gui_test::pumpUntil([&] { return stateField(*nine) == "Disabled"; }));
  rig::homeClick(*five);  // armed

  const auto began = Clock::now();
  std::optional<Tripper> tripper;
  tripper.emplace(drives.drive(9), 700ms);
  {
    // What the panel's own hook does, and a look at the window after each run.
    const drive::WaitHook look([&] {
      poll.showDuringWait();
      lookForFault(*nine, *tripper);
    });
    rig::homeClick(*five);  // runs the homing
  }
  EXPECT_GE(Clock::now() - began, 2000ms) << "the homing held the GUI thread";
  tripper.reset();
  ASSERT_TRUE(shownAfter) << "node 9's fault showed while node 5 homed";
  EXPECT_LT(*shownAfter, 1500ms);
  poll.stop();
}

/// Holds a message dialog open for `open`, its own loop running, looking at a window meanwhile.
class SlowReader : public wxModalDialogHook {
 public:
  SlowReader(Clock::duration open, std::function<void()> look)
      : open_(open), look_(std::move(look)) {
    Register();
  }
  ~SlowReader() override { Unregister(); }
  SlowReader(const SlowReader&) = delete;
  SlowReader& operator=(const SlowReader&) = delete;

 protected:
  int Enter(wxDialog*) override {
    wxGUIEventLoop loop;
    const wxEventLoopActivator active(&loop);
    const auto end = Clock::now() + open_;
    while (Clock::now() < end) {
      loop.DispatchTimeout(10);
      look_();
    }
    return wxID_NONE;  // the harness answers and records the dialog
  }
  void Exit(wxDialog*) override {}

 private:
  Clock::duration open_;
  std::function<void()> look_;
};

TEST_F(WaitsTest, AFaultShowsInItsWindowWhileADialogHoldsThePanel) {
  rig::DriveRig drives({5, 9});
  auto five = drives.windowFor(5);
  auto nine = drives.windowFor(9);
  FeedbackPoll poll(drives.network);
  poll.start();
  ASSERT_TRUE(gui_test::pumpUntil([&] { return stateField(*nine) == "Disabled"; }));
  std::optional<Tripper> tripper;
  const SlowReader reader(2000ms, [&] {
    if (tripper) lookForFault(*nine, *tripper);
  });
  tripper.emplace(drives.drive(9), 500ms);
  rig::enter(five->max_trq, "999999");  // above the rating: "Max Torque Value Exceeded!"
  tripper.reset();
  ASSERT_EQ(gui_test::dialogs().size(), 1u);
  ASSERT_TRUE(shownAfter) << "node 9's fault showed while the dialog was open";
  EXPECT_LT(*shownAfter, 1500ms);
  poll.stop();
}

}  // namespace
