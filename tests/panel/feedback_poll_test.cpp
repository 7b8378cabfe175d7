// The feedback poll on its own thread against simulated drives in real time, with the test
// thread as the GUI thread: it runs the hand-over (through the command sequences' wait hook
// while a sequence waits) and looks at what each drive object shows. Bounds are generous: the
// figures themselves are vornfader-bench's.
#include "panel/feedback_poll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "can/virtual_bus.h"
#include "canopen/network.h"
#include "canopen/protocol_errors.h"
#include "drive/drive.h"
#include "drive/every_drive.h"
#include "drive/sequences.h"
#include "drive/wait_hook.h"
#include "panel/drive_view.h"
#include "panel/drive_window.h"
#include "panel/hand_over.h"
#include "panel/panel_drive.h"
#include "sim/drive_host.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// A window as the poll sees it: a drive object and a record of when each reading showed.
class TestWindow final : public panel::DriveWindow {
 public:
  TestWindow(int id, canopen::RemoteNode* node) : id_(id), node_(node) {}
  int driveId() const override { return id_; }
  canopen::RemoteNode* boundDrive() const override { return node_; }
  panel::PanelDrive& panelDrive() override { return drive_; }
  void showFeedback() override {
    const auto at = drive_.report.readAt;
    if (at && (!lastRead_ || *at != *lastRead_)) {
      if (lastRead_) longestGap = std::max(longestGap, *at - *lastRead_);
      lastRead_ = at;
    }
    ++shown;
  }
  void driveRebooted() override { drive_.rebooted(); }
  void unbind() { node_ = nullptr; }

  /// The longest time between two readings that showed.
  Clock::duration longestGap{};
  int shown = 0;

 private:
  int id_;
  canopen::RemoteNode* node_;
  panel::PanelDrive drive_;
  std::optional<Clock::time_point> lastRead_;
};

/// Drives 5, 9 and 12 on a virtual bus in real time, each with its window, and the poll.
class PollTest : public testing::Test {
 protected:
  PollTest() {
    for (const int id : {5, 9, 12}) host.addDrive(id);
    network.connect(bus->attach());
    for (const int id : {5, 9, 12})
      windows[id] = std::make_unique<TestWindow>(id, &drive::bindDrive(network, id));
    std::vector<panel::PolledDrive> polled;
    for (const auto& [id, window] : windows) polled.push_back({id, window->boundDrive()});
    poll.setDrives(polled);
  }
  ~PollTest() override {
    poll.stop();
    network.close();
  }

  void showHandOver() {
    handOver.run([this](int id) -> panel::DriveWindow* {
      const auto it = windows.find(id);
      return it == windows.end() ? nullptr : it->second.get();
    });
  }
  /// Runs the hand-over on this thread for `time`, as the GUI thread's loop does.
  void idle(Clock::duration time) {
    const auto end = Clock::now() + time;
    while (Clock::now() < end) {
      showHandOver();
      std::this_thread::sleep_for(5ms);
    }
    showHandOver();
  }
  void resetGaps() {
    for (auto& [id, window] : windows) window->longestGap = {};
  }
  panel::PanelDrive& shown(int id) { return windows.at(id)->panelDrive(); }
  sim::SimulatedDrive& simDrive(int id) { return host.drive(id); }
  void setPower(int id, bool on) {
    sim::FaultSettings faults = simDrive(id).faults();
    faults.powerLost = !on;
    simDrive(id).setFaults(faults);
  }

  std::shared_ptr<can::VirtualBus> bus = can::VirtualBus::create();
  sim::DriveHost host{bus->attach()};
  canopen::Network network;
  std::map<int, std::unique_ptr<TestWindow>> windows;
  panel::HandOver handOver;
  panel::FeedbackPoll poll{network, handOver};
  /// The waits of this thread's sequences show the hand-over, as the GUI's do.
  drive::WaitHook hook{[this] { showHandOver(); }};
};

TEST_F(PollTest, EveryDriveIsReadWhileTheTestThreadIdles) {
  poll.start();
  idle(1200ms);
  for (const int id : {5, 9, 12}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(shown(id).report.statusWord);
    EXPECT_TRUE(shown(id).report.position);
    EXPECT_LT(windows[id]->longestGap, 1000ms);
  }
}

// A fault on node 9 in the middle of node 5's homing shows within about a second, while the
// homing still waits; node 12's readings keep coming all along.
TEST_F(PollTest, AFaultShowsDuringAnotherDrivesHoming) {
  sim::DriveTiming timing = simDrive(5).timing();
  timing.homingTime = 3s;
  simDrive(5).setTiming(timing);
  poll.start();
  idle(300ms);
  resetGaps();
  drive::goOpEnabled(*windows[5]->boundDrive());
  drive::setHomingMode(*windows[5]->boundDrive());

  std::optional<Clock::duration> faultShownAfter;
  Clock::time_point faultAt{};
  std::thread tripper([&] {
    std::this_thread::sleep_for(800ms);
    faultAt = Clock::now();
    simDrive(9).raiseFault(0x2310);
  });
  drive::WaitHook watch{[&] {
    showHandOver();
    const auto& report = shown(9).report;
    if (!faultShownAfter && report.statusWord && (*report.statusWord & 0x0008) != 0)
      faultShownAfter = Clock::now() - faultAt;
  }};
  const auto began = Clock::now();
  drive::runHoming(*windows[5]->boundDrive());
  tripper.join();
  EXPECT_GE(Clock::now() - began, 2500ms) << "the homing waited all along";
  ASSERT_TRUE(faultShownAfter) << "the fault showed before the homing ended";
  EXPECT_LT(*faultShownAfter, 1500ms);
  EXPECT_TRUE(shown(9).report.emergency) << "its EMCY too";
  EXPECT_LT(windows[12]->longestGap, 1000ms);
}

// A set-point handshake that never completes waits its 2 s; the other drives are read on.
TEST_F(PollTest, ReadingsArriveDuringAHandshakeThatTimesOut) {
  sim::FaultSettings faults = simDrive(5).faults();
  faults.bit12 = sim::Bit12Fault::NeverSet;
  simDrive(5).setFaults(faults);
  poll.start();
  idle(300ms);
  drive::goOpEnabled(*windows[5]->boundDrive());
  drive::setPositionMode(*windows[5]->boundDrive());
  resetGaps();
  EXPECT_THROW(drive::moveToTarget(*windows[5]->boundDrive(), 1000.0), drive::WaitTimeoutError);
  showHandOver();
  EXPECT_LT(windows[9]->longestGap, 1000ms);
  EXPECT_LT(windows[12]->longestGap, 1000ms);
}

// A silent drive is asked once a second with the poll's short time-out and shows "No answer";
// a quick stop to every drive, the silent one too, holds the others' readings up by no more
// than its own few milliseconds, and the read it cut short counts as no silence.
TEST_F(PollTest, ASilentDriveAndAStopBehindItHoldNoOtherDriveUp) {
  poll.start();
  idle(300ms);
  setPower(12, false);
  resetGaps();
  idle(1500ms);
  EXPECT_TRUE(shown(12).report.noAnswer);
  EXPECT_FALSE(shown(5).report.noAnswer);
  std::vector<canopen::RemoteNode*> every{windows[5]->boundDrive(), windows[9]->boundDrive(),
                                          windows[12]->boundDrive()};
  for (int i = 0; i < 3; ++i) {
    drive::quickStopEach(network, every);
    idle(300ms);
  }
  idle(700ms);
  EXPECT_LT(windows[5]->longestGap, 1000ms);
  EXPECT_LT(windows[9]->longestGap, 1000ms);
  EXPECT_FALSE(shown(5).report.noAnswer);
  EXPECT_FALSE(shown(9).report.noAnswer);
  setPower(12, true);
  idle(1500ms);
  EXPECT_FALSE(shown(12).report.noAnswer) << "it recovers by itself";
}

// The poll's reads and the sequences' transfers on the other thread share the one SDO client
// without a failed transfer on either side.
TEST_F(PollTest, ReadsAndAnActionsTransfersToOneDriveDoNotMix) {
  poll.start();
  canopen::RemoteNode& node = *windows[5]->boundDrive();
  drive::goOpEnabled(node);
  drive::setPositionMode(node);
  for (int i = 0; i < 40; ++i) {
    drive::writeObject(node, drive::kTargetPosition, i * 10);
    EXPECT_EQ(drive::readObject(node, drive::kTargetPosition), i * 10);
    showHandOver();
  }
  idle(300ms);
  EXPECT_FALSE(shown(5).report.noAnswer);
}

// A reading taken before an action of the operator's, or while it ran, shows the drive as the
// action found it or left it midway: shown after the action it would undo it (a quick stop read
// before an activation would idle the window again).
TEST_F(PollTest, AReadingFromBeforeOrDuringAnActionIsNotShownAfterIt) {
  Clock::time_point now = Clock::now();
  feedback::setNow([&] { return now; });
  ASSERT_TRUE(poll.step());  // node 5's StatusWord, handed over but not shown yet
  now += 10ms;
  shown(5).report.actionBeganAt = now;
  ASSERT_TRUE(poll.step());  // its PositionFeedback, read while the action runs
  now += 10ms;
  shown(5).report.actionEndedAt = now;
  showHandOver();
  EXPECT_FALSE(shown(5).report.statusWord);
  EXPECT_FALSE(shown(5).report.position);
  now += 10ms;
  ASSERT_TRUE(poll.step());  // node 9's, which no action touched
  ASSERT_TRUE(poll.step());
  ASSERT_TRUE(poll.step());  // node 12's StatusWord
  ASSERT_TRUE(poll.step());
  ASSERT_TRUE(poll.step());  // node 5's again, after the action
  showHandOver();
  EXPECT_TRUE(shown(9).report.statusWord);
  EXPECT_TRUE(shown(5).report.statusWord);
  feedback::setNow({});
}

TEST(HandOver, RunsWorkInOrderAndDropsWhatNoWindowTakes) {
  panel::HandOver handOver;
  int wakes = 0;
  handOver.setWake([&] { ++wakes; });
  TestWindow five(5, reinterpret_cast<canopen::RemoteNode*>(0x1));
  TestWindow nine(9, reinterpret_cast<canopen::RemoteNode*>(0x1));
  std::vector<int> ran;
  for (const int id : {5, 7, 9, 5})
    handOver.post(id, [&ran, id](panel::DriveWindow&) { ran.push_back(id); });
  EXPECT_EQ(wakes, 1) << "one wake-up for a queue";
  nine.unbind();  // its window lost its drive before the work came: dropped too
  const auto windowOf = [&](int id) -> panel::DriveWindow* {
    return id == 5 ? &five : id == 9 ? &nine : nullptr;  // 7 has closed
  };
  EXPECT_EQ(handOver.run(windowOf), 2u);
  EXPECT_EQ(ran, (std::vector<int>{5, 5}));
  EXPECT_EQ(handOver.pending(), 0u);
  handOver.post(5, [](panel::DriveWindow&) {});
  EXPECT_EQ(wakes, 2);
}

TEST(DriveView, ReadingsOlderThanASecondShowTheirAge) {
  Clock::time_point now{};
  feedback::setNow([&] { return now; });
  panel::PanelDrive drive;
  drive.report.statusWord = 0x0237;  // operation enabled
  drive.report.position = static_cast<std::int64_t>(15 * 4096 / 360.0 + 0.5);
  drive.report.readAt = now;
  struct Case {
    Clock::duration age;
    const char* position;
  };
  for (const Case c :
       {Case{0ms, "15.0\u00B0"}, Case{1000ms, "15.0\u00B0"},
        Case{3400ms, "15.0\u00B0 \u00B7 3 s ago"}, Case{61s, "15.0\u00B0 \u00B7 61 s ago"}}) {
    now = Clock::time_point{} + c.age;
    EXPECT_EQ(panel::viewOf(drive).position, c.position);
  }
  drive.report.position.reset();
  EXPECT_EQ(panel::viewOf(drive).position, "\u2013") << "nothing read, nothing aged";
  feedback::setNow({});
}

TEST(DriveView, AQuickStopSentShowsAtOnceUntilAReadAfterIt) {
  Clock::time_point now{};
  feedback::setNow([&] { return now; });
  panel::PanelDrive drive;
  drive.report.statusWord = 0x0237;
  drive.active = true;
  drive.quickStopped(std::nullopt, false);
  drive.report.quickStopSentAt = now;
  panel::DriveView view = panel::viewOf(drive);
  ASSERT_TRUE(view.state);
  EXPECT_EQ(view.state->word, "Quick stop");
  EXPECT_EQ(view.tone, panel::Tone::Warning) << "not grey until the poll reads";
  drive.report.quickStopSentAt.reset();  // a StatusWord read after the stop
  drive.report.statusWord = 0x0217;      // quick stop active
  view = panel::viewOf(drive);
  EXPECT_EQ(view.state->word, "Quick stop");
  EXPECT_EQ(view.tone, panel::Tone::Warning);
  feedback::setNow({});
}

}  // namespace

namespace {

TEST(DriveView, AHomingThatRunsShowsOverAQuietStateButNotOverAFault) {
  panel::PanelDrive drive;
  drive.report.homingRuns = true;
  drive.report.statusWord = 0x0237;  // operation enabled, in no mode the panel set
  panel::DriveView view = panel::viewOf(drive);
  ASSERT_TRUE(view.state);
  EXPECT_EQ(view.state->word, "Homing...");
  EXPECT_EQ(view.tone, panel::Tone::Armed);
  drive.report.statusWord = 0x0208;  // fault
  view = panel::viewOf(drive);
  EXPECT_EQ(view.state->word.substr(0, 5), "Fault");
  EXPECT_EQ(view.tone, panel::Tone::Alarm);
}

}  // namespace
