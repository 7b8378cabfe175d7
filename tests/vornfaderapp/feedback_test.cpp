// What each window shows of its drive: the feedback poll's reads between handlers, the drive's
// emergencies and boot-ups, the stop key, and the fresh start after a break. The poll's steps
// are run by the tests and its clock is theirs: they count polls, never wall time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wx/tooltip.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "canopen/emcy.h"
#include "drive/drive.h"
#include "drive_rig.h"
#include "gui_harness.h"
#include "panel/drive_report.h"
#include "sim/clock.h"
#include "vornfaderapp/feedback_poll.h"
#include "vornfaderapp/stop_key.h"

namespace {

using gui_test::GuiTest;
using testing::HasSubstr;
using namespace std::chrono_literals;

constexpr double kCountsPerDegree = 4096 / 360.0;

wxString field(const MyFrame& frame, int n) {
  return frame.frame_statusbar->GetStatusText(n);
}

std::string tip(const MyFrame& frame) {
  return frame.statusTip().utf8_string();
}

void setPower(sim::SimulatedDrive& drive, bool on) {
  sim::FaultSettings faults = drive.faults();
  faults.powerLost = !on;
  drive.setFaults(faults);
}

/// The poll's clock, moved by the test.
class FeedbackTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    feedback::setNow([this] { return now; });
  }
  void TearDown() override {
    feedback::setNow({});
    GuiTest::TearDown();
  }
  /// Poll steps until each of `frames` has had its StatusWord and PositionFeedback read.
  static void pollAll(FeedbackPoll& poll, std::size_t frames) {
    for (std::size_t i = 0; i < 2 * frames; ++i) poll.step();
  }

  feedback::Clock::time_point now{};
};

// The words fit the field at the window's font: the field is the window's width less field 0.
TEST_F(FeedbackTest, EveryWordFitsItsField) {
  rig::DriveRig drives({5});
  auto frame = drives.windowFor(5);
  frame->SetSize(200, 700);
  frame->Show();
  gui_test::pumpEvents();
  wxRect stateField;
  wxRect positionField;
  ASSERT_TRUE(frame->frame_statusbar->GetFieldRect(1, stateField));
  ASSERT_TRUE(frame->frame_statusbar->GetFieldRect(0, positionField));
  const char* words[] = {"Active",   "Idle",         "Disabled",   "Quick stop",
                         "Fault",    "Follow error", "No answer",  "Homing...",
                         "Rebooted", "Refused",      "Bus down",   "Error",
                         "No drive", "Home armed",   "Fault 8611", "EMCY 8611"};
  for (const char* word : words) {
    const int width = frame->frame_statusbar->GetTextExtent(word).x;
    std::fprintf(stderr, "'%s' %d px in a field of %d px\n", word, width, stateField.width);
    EXPECT_LE(width, stateField.width - 4) << word;
  }
  const int position = frame->frame_statusbar->GetTextExtent(wxString::FromUTF8("-1234.5\u00B0")).x;
  std::fprintf(stderr, "'-1234.5°' %d px in a field of %d px\n", position, positionField.width);
  EXPECT_LE(position, positionField.width - 4);
}

TEST_F(FeedbackTest, ShowsTheActualPositionAndTheDrivesState) {
  rig::DriveRig drives({5});
  auto frame = drives.windowFor(5);
  FeedbackPoll poll(drives.network);
  EXPECT_EQ(field(*frame, 0), "\u2013") << "nothing read yet";

  pollAll(poll, 1);
  EXPECT_EQ(field(*frame, 1), "Disabled") << "after the reset the drive is not switched on";
  rig::stateClick(*frame);
  rig::drag(*frame, 30);
  ASSERT_TRUE(gui_test::pumpUntil([&] { return !drives.drive(5).moving(); }));
  testing::internal::CaptureStdout();
  pollAll(poll, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the poll prints nothing";
  EXPECT_EQ(field(*frame, 1), "Active");
  const std::int64_t actual = drives.drive(5).value("PositionFeedback");
  EXPECT_EQ(field(*frame, 0).utf8_string(),
            feedback::positionText(frame->driveReport, frame->last_pos, frame->lastTarget, 4096,
                                   frame->gearRatio));
  EXPECT_EQ(frame->driveReport.position, actual);
  EXPECT_EQ(field(*frame, 0), wxString::FromUTF8("30.0\u00B0"));
  EXPECT_THAT(tip(*frame), HasSubstr("StatusWord 0x"));
  EXPECT_THAT(tip(*frame), HasSubstr("operation enabled"));
  EXPECT_THAT(tip(*frame), HasSubstr("Profile position"));
  EXPECT_THAT(tip(*frame), HasSubstr(std::string(stop_key::kHint)));

  // The poll only reads.
  for (const sim::Transfer& t : drives.drive(5).transfers())
    if (t.name == "StatusWord" || t.name == "PositionFeedback") EXPECT_TRUE(t.isUpload());
}

// The poll has a thread of its own: an action holds up none of its reads, and what they find
// shows in the window while the action still runs.
TEST_F(FeedbackTest, ReadsAndShowsWhileAnActionRuns) {
  rig::DriveRig drives({5});
  auto frame = drives.windowFor(5);
  FeedbackPoll poll(drives.network);
  const auto before = drives.drive(5).transfers().size();
  frame->runAction([&] {
    EXPECT_TRUE(poll.step());
    EXPECT_EQ(drives.drive(5).transfers().size(), before + 1) << "one read a step";
    EXPECT_TRUE(poll.step());
    EXPECT_EQ(field(*frame, 1), "Disabled");
  });
}

TEST_F(FeedbackTest, AFaultShowsWithItsCodeAndItsEmergencyUntilActivate) {
  rig::DriveRig drives({5, 9});
  auto left = drives.window();
  auto right = drives.window();
  FeedbackPoll poll(drives.network);
  rig::stateClick(*left);
  rig::drag(*left, 30);
  testing::internal::CaptureStderr();
  drives.drive(left->ID).raiseFault(0x2310);
  ASSERT_TRUE(gui_test::pumpUntil([&] { return left->driveReport.emergency.has_value(); }));
  // StatusWord of both, ErrorCode of the faulted one, then both positions.
  for (int i = 0; i < 5; ++i) poll.step();
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_THAT(errors, HasSubstr("node 5: EMCY 0x2310 Continuous over-current"));
  EXPECT_EQ(field(*left, 1), "Fault 2310");
  EXPECT_EQ(field(*right, 1), "Disabled");
  EXPECT_THAT(tip(*left), HasSubstr("Error code 0x2310: Continuous over-current"));
  EXPECT_THAT(tip(*left), HasSubstr("Last emergency: EMCY 0x2310"));
  EXPECT_THAT(tip(*left), HasSubstr("Activate resets the fault"));
  EXPECT_FALSE(left->active) << "the drive no longer follows: the next click activates";

  // Activate resets the fault and starts from where the drive stands.
  drives.drive(left->ID).clearTransfers();
  const std::int64_t stands = drives.drive(left->ID).value("PositionFeedback");
  const double onTheScale = left->last_pos + (stands - left->lastTarget) / kCountsPerDegree;
  rig::stateClick(*left);
  EXPECT_EQ(left->last_pos, std::lround(onTheScale));
  EXPECT_EQ(left->pos_slider->GetValue(), left->last_pos);
  EXPECT_NEAR(left->lastTarget, static_cast<double>(stands), kCountsPerDegree / 2)
      << "starts from where the drive stands";
  EXPECT_FALSE(left->driveReport.emergency) << "Activate clears the emergency";
  ASSERT_TRUE(
      gui_test::pumpUntil([&] { return left->driveReport.emergency.has_value() == false; }));
  pollAll(poll, 2);
  EXPECT_EQ(field(*left, 1), "Active");
  std::vector<sim::Transfer> served = drives.drive(left->ID).transfers();
  ASSERT_FALSE(served.empty());
  EXPECT_EQ(served.front().name, "PositionFeedback") << "read before the drive is enabled";
}

// A blocked shaft stops a step short: the scale stays on the shaft through the fresh start, so
// the same shaft position reads the same degrees, and the limits still mean the same travel.
TEST_F(FeedbackTest, AFreshStartAfterABlockedMoveKeepsTheScaleOnTheShaft) {
  rig::DriveRig drives({5});
  auto frame = drives.windowFor(5);
  sim::SimulatedDrive& drive = drives.drive(5);
  FeedbackPoll poll(drives.network);
  const auto settled = [&] { return gui_test::pumpUntil([&] { return !drive.moving(); }); };
  const std::int64_t zero = drive.value("PositionFeedback");
  rig::stateClick(*frame);
  rig::drag(*frame, 15);
  ASSERT_TRUE(settled());
  pollAll(poll, 1);
  EXPECT_EQ(field(*frame, 0), wxString::FromUTF8("15.0\u00B0"));

  sim::FaultSettings faults = drive.faults();
  faults.blocked = true;
  drive.setFaults(faults);
  rig::drag(*frame, 30);
  // The drive keeps its state up to date when it is looked at.
  ASSERT_TRUE(gui_test::pumpUntil([&] {
    drive.value("StatusWord");
    return frame->driveReport.emergency.has_value();
  }));
  pollAll(poll, 2);  // StatusWord, ErrorCode, PositionFeedback
  pollAll(poll, 1);
  EXPECT_EQ(field(*frame, 1), "Fault 8611");
  EXPECT_EQ(field(*frame, 0), wxString::FromUTF8("15.0\u00B0")) << "the shaft did not move";
  faults.blocked = false;
  drive.setFaults(faults);

  rig::stateClick(*frame);
  EXPECT_TRUE(frame->active);
  EXPECT_EQ(frame->last_pos, 15);
  EXPECT_EQ(frame->pos_slider->GetValue(), 15) << "the fader shows where the shaft stands";
  pollAll(poll, 1);
  EXPECT_EQ(field(*frame, 0), wxString::FromUTF8("15.0\u00B0"));

  for (int degrees = 30; degrees <= 180; degrees += 15) rig::drag(*frame, degrees);
  ASSERT_TRUE(settled());
  pollAll(poll, 1);
  EXPECT_EQ(field(*frame, 0), wxString::FromUTF8("180.0\u00B0"));
  EXPECT_EQ(drive.value("PositionFeedback") - zero, 2048) << "180 degrees of shaft travel";
}

// A drive slow under load is not taken for gone: the verdict waits for a second unanswered
// read, and an answer that came after the poll gave up shows the drive is there.
TEST_F(FeedbackTest, ALateAnswerIsNoSilenceTwoUnansweredReadsAre) {
  rig::DriveRig drives({5});
  auto frame = drives.windowFor(5);
  sim::SimulatedDrive& drive = drives.drive(5);
  FeedbackPoll poll(drives.network);
  pollAll(poll, 1);
  sim::FaultSettings faults = drive.faults();
  faults.answerDelay = 150ms;  // beyond the poll's own time-out, within the SDO time-out
  drive.setFaults(faults);
  testing::internal::CaptureStderr();
  poll.step();
  faults.answerDelay = {};
  drive.setFaults(faults);
  ASSERT_TRUE(gui_test::pumpUntil([&] { return drives.network.lastSdoAnswer(5).has_value(); }));
  std::this_thread::sleep_for(100ms);  // the late answer comes in
  pollAll(poll, 2);
  EXPECT_EQ(field(*frame, 1), "Disabled");

  setPower(drive, false);
  poll.step();
  EXPECT_EQ(field(*frame, 1), "Disabled") << "one unanswered read";
  poll.step();
  EXPECT_EQ(field(*frame, 1), "No answer") << "two in a row";
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors, "node 5: no answer to the feedback poll\n");
}

TEST_F(FeedbackTest, ADriveAnsweringAfterStartUpIsNamedOnce) {
  rig::DriveRig drives({5});
  auto frame = drives.windowFor(5);
  FeedbackPoll poll(drives.network);
  drives.network.answeringNodes()->append(5);
  testing::internal::CaptureStderr();
  poll.watchLateAnswers();
  drives.network.answeringNodes()->append(9);
  poll.watchLateAnswers();
  poll.watchLateAnswers();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "node 9 answered after start-up: restart to add it\n");
  EXPECT_EQ(field(*frame, 0), "node 9 answered after start-up: restart to add it");
  now += 5s;
  pollAll(poll, 1);
  EXPECT_NE(field(*frame, 0), "node 9 answered after start-up: restart to add it")
      << "the position again";
}

TEST(Emergency, DecodedInWords) {
  const can::CanFrame frame = can::CanFrame::make(0x85, {0x10, 0x42, 0x08, 0xDE, 0xAD, 0, 0, 1});
  const auto emergency = canopen::emergencyFrom(frame);
  ASSERT_TRUE(emergency);
  EXPECT_EQ(emergency->node, 5);
  EXPECT_EQ(canopen::emergencyText(*emergency),
            "EMCY 0x4210 Excess device temperature, error register 0x08 (temperature), "
            "manufacturer data DE AD 00 00 01");
  EXPECT_FALSE(canopen::emergencyFrom(can::CanFrame::make(0x85, {0x10, 0x42}))) << "too short";
  EXPECT_FALSE(canopen::emergencyFrom(can::CanFrame::make(0x80, {0, 0, 0}))) << "SYNC";
  EXPECT_EQ(canopen::bootUpFrom(can::CanFrame::make(0x709, {0})), 9);
  EXPECT_FALSE(canopen::bootUpFrom(can::CanFrame::make(0x709, {0x05}))) << "a heartbeat";
}

TEST_F(FeedbackTest, AnEmergencyShowsUntilTheDriveResetsIt) {
  rig::DriveRig drives({5});
  auto frame = drives.windowFor(5);
  FeedbackPoll poll(drives.network);
  pollAll(poll, 1);
  testing::internal::CaptureStderr();
  drives.drive(5).raiseFault(0x4210);
  ASSERT_TRUE(gui_test::pumpUntil([&] { return frame->driveReport.emergency.has_value(); }));
  EXPECT_THAT(tip(*frame), HasSubstr("Last emergency: EMCY 0x4210 Excess device temperature"));
  // A fault reset made by another tool: the drive says its errors are gone.
  drive::writeObject(*frame->node, drive::kControlWord, 0x80);
  ASSERT_TRUE(gui_test::pumpUntil([&] { return !frame->driveReport.emergency.has_value(); }));
  EXPECT_THAT(tip(*frame), testing::Not(HasSubstr("Last emergency")));
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_THAT(errors, HasSubstr("node 5: EMCY 0x4210"));
  EXPECT_THAT(errors, HasSubstr("node 5: EMCY 0x0000 No error"));
}

TEST_F(FeedbackTest, PowerOffShowsNoAnswerAndPowerOnRebooted) {
  rig::DriveRig drives({5, 9});
  auto left = drives.window();
  auto right = drives.window();
  FeedbackPoll poll(drives.network);
  rig::stateClick(*left);
  pollAll(poll, 2);
  ASSERT_EQ(field(*left, 1), "Active");

  testing::internal::CaptureStderr();
  setPower(drives.drive(left->ID), false);
  // Within 1 s: at most one period of two drives (four reads) to reach it again.
  int polls = 0;
  while (field(*left, 1) != "No answer" && polls < 4) {
    poll.step();
    now += FeedbackPoll::delayFor(2, {});
    ++polls;
  }
  EXPECT_EQ(field(*left, 1), "No answer");
  EXPECT_LE(FeedbackPoll::delayFor(2, {}) * polls + FeedbackPoll::kTimeout, 1s);

  // Asked at most once a second; the other drive is still read at its pace.
  const auto leftReads = drives.drive(left->ID).transfers().size();
  const auto rightReads = drives.drive(right->ID).transfers().size();
  for (int i = 0; i < 4; ++i) {
    poll.step();
    now += 100ms;
  }
  EXPECT_EQ(drives.drive(right->ID).transfers().size(), rightReads + 4);
  now += 1s;
  setPower(drives.drive(left->ID), true);  // boot-up
  ASSERT_TRUE(gui_test::pumpUntil([&] { return left->driveReport.rebooted; }));
  // The torque it holds is read again, as a reboot puts it back at its rating.
  ASSERT_TRUE(gui_test::pumpUntil(
      [&] { return drives.drive(left->ID).transfers().size() == leftReads + 1; }));
  EXPECT_EQ(drives.drive(left->ID).transfers().back().name, "RatedTorque");
  pollAll(poll, 2);
  pollAll(poll, 2);
  EXPECT_EQ(field(*left, 1), "Rebooted");
  EXPECT_FALSE(left->active);
  EXPECT_THAT(tip(*left), HasSubstr("lost its mode and position"));
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_THAT(errors, HasSubstr("node 5: boot-up"));

  rig::stateClick(*left);
  pollAll(poll, 2);
  EXPECT_EQ(field(*left, 1), "Active");
}

TEST_F(FeedbackTest, TheStopKeyQuickStopsEveryDriveFromEveryFocus) {
  rig::DriveRig drives({5, 9, 12});
  std::vector<gui_test::WindowPtr<MyFrame>> frames;
  for (int i = 0; i < 3; ++i) frames.push_back(drives.window());
  FeedbackPoll poll(drives.network);
  MyFrame& first = *frames.front();
  std::vector<wxWindow*> focusable = {first.pos_slider,      first.state_button, first.home_button,
                                      first.max_pos,         first.min_pos,      first.max_trq,
                                      first.gear_ratio_input};
  for (wxWindow* focus : focusable) {
    SCOPED_TRACE(focus->GetName().utf8_string());
    for (auto& frame : frames) {
      if (!frame->active) rig::stateClick(*frame);
      rig::drag(*frame, frame->pos_slider->GetValue() + 15);
      drives.drive(frame->ID).clearTransfers();
    }
    focus->SetFocus();
    testing::internal::CaptureStderr();
    wxKeyEvent key(wxEVT_KEY_DOWN);
    key.m_keyCode = stop_key::kKey;
    key.SetEventObject(focus);
    stop_key::onKeyDown(key);
    testing::internal::GetCapturedStderr();
    for (auto& frame : frames) {
      EXPECT_THAT(rig::downloads(drives.drive(frame->ID)), testing::ElementsAre("ControlWord=2"));
      EXPECT_FALSE(frame->active);
      EXPECT_EQ(frame->state_button->GetLabel(), "Activate");
      EXPECT_EQ(drives.drive(frame->ID).powerState(), sim::cia402::PowerState::QuickStopActive);
    }
    pollAll(poll, 3);
    for (auto& frame : frames) EXPECT_EQ(field(*frame, 1), "Quick stop");

    // A step while stopped sends nothing; Activate resumes from where the drive stands.
    rig::key(first, 'Q');
    EXPECT_THAT(rig::downloads(drives.drive(first.ID)), testing::ElementsAre("ControlWord=2"));
    ASSERT_TRUE(gui_test::pumpUntil([&] { return !drives.drive(first.ID).moving(); }));
    const std::int64_t stands = drives.drive(first.ID).value("PositionFeedback");
    rig::stateClick(first);
    EXPECT_NEAR(first.lastTarget, static_cast<double>(stands), kCountsPerDegree / 2);
    EXPECT_EQ(first.pos_slider->GetValue(), first.last_pos);
  }
}

TEST_F(FeedbackTest, ADeadDriveDelaysNoOtherAtTheStop) {
  rig::DriveRig drives({5, 9});
  drives.network.setSdoTimeout(100ms);
  auto left = drives.window();
  auto right = drives.window();
  rig::stateClick(*left);
  rig::stateClick(*right);
  setPower(drives.drive(left->ID), false);
  drives.drive(right->ID).clearTransfers();
  testing::internal::CaptureStderr();
  stop_key::stopEveryDrive();
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_THAT(rig::downloads(drives.drive(right->ID)), testing::ElementsAre("ControlWord=2"));
  EXPECT_EQ(field(*left, 1), "No answer");
  EXPECT_EQ(field(*right, 1), "Quick stop");
  EXPECT_THAT(errors, HasSubstr("node 5 ControlWord (0x6040:00): no answer within 100 ms"));
  EXPECT_FALSE(left->active);
}

/// Drives on a clock of the test's, moved with the poll's in steps of 10 ms; each step ends with
/// a look of the heartbeat watch (and no read) once the panel has heard the heartbeats the drives
/// sent in it.
class HeartbeatTest : public FeedbackTest {
 protected:
  static constexpr std::chrono::milliseconds kStep{10};

  /// `looks` false: the GUI thread is held up, as by a handler, and looks at nothing.
  void run(FeedbackPoll& poll, rig::DriveRig& drives, std::chrono::milliseconds time,
           bool looks = true) {
    const canopen::HeartbeatCounts& heard = poll.heartbeatCounts();
    for (auto t = kStep; t <= time; t += kStep) {
      std::vector<std::pair<int, std::uint32_t>> beating;
      for (const int node : drives.host.nodes()) {
        const auto due = drives.drive(node).nextHeartbeat();
        if (due && *due <= clock->now() + kStep) beating.emplace_back(node, heard.heartbeats(node));
      }
      clock->advance(kStep);
      now += kStep;
      ASSERT_TRUE(gui_test::pumpUntil([&] {
        return std::ranges::all_of(
            beating, [&](const auto& b) { return heard.heartbeats(b.first) > b.second; });
      }));
      if (looks) poll.watchHeartbeats();
    }
  }

  std::shared_ptr<sim::ManualClock> clock = std::make_shared<sim::ManualClock>();
};

TEST_F(HeartbeatTest, ALostHeartbeatShowsNoAnswerWithoutAReadAndTheNextOneRebooted) {
  rig::DriveRig drives({5}, clock);
  drives.drive(5).setHeartbeatTime(100ms);
  auto frame = drives.windowFor(5);
  FeedbackPoll poll(drives.network);
  rig::stateClick(*frame);
  pollAll(poll, 1);
  ASSERT_EQ(field(*frame, 1), "Active");
  run(poll, drives, 500ms);  // the watch learns the period
  EXPECT_EQ(field(*frame, 1), "Active");

  testing::internal::CaptureStderr();
  auto reads = drives.drive(5).transfers().size();
  setPower(drives.drive(5), false);  // right after its heartbeat at 500 ms
  run(poll, drives, 250ms);
  EXPECT_EQ(field(*frame, 1), "Active") << "not before twice the period and 50 ms";
  run(poll, drives, 10ms);
  EXPECT_EQ(field(*frame, 1), "No answer");
  EXPECT_THAT(tip(*frame), HasSubstr("does not answer"));
  EXPECT_EQ(drives.drive(5).transfers().size(), reads) << "no read timed out for it";
  EXPECT_FALSE(poll.step()) << "the poll asks it once a second only";

  setPower(drives.drive(5), true);  // boot-up, then heartbeats again
  ASSERT_TRUE(gui_test::pumpUntil([&] { return frame->driveReport.rebooted; }));
  run(poll, drives, 100ms);
  EXPECT_EQ(field(*frame, 1), "Rebooted");
  EXPECT_THAT(tip(*frame), HasSubstr("lost its mode and position"));
  // Only the torque, which a reboot puts back at its rating.
  ASSERT_EQ(drives.drive(5).transfers().size(), reads + 1);
  EXPECT_EQ(drives.drive(5).transfers().back().name, "RatedTorque");
  ++reads;
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_THAT(errors, HasSubstr("node 5: heartbeat lost (every 100 ms, none for 260 ms)"));
  EXPECT_THAT(errors, HasSubstr("node 5: boot-up"));
  EXPECT_THAT(errors, testing::Not(HasSubstr("no answer to the feedback poll")));

  // The next activation starts from where the drive stands.
  rig::stateClick(*frame);
  const std::vector<sim::Transfer> served = drives.drive(5).transfers();
  ASSERT_GT(served.size(), reads);
  EXPECT_EQ(served[reads].name, "PositionFeedback");
  pollAll(poll, 1);
  EXPECT_EQ(field(*frame, 1), "Active");
}

TEST_F(HeartbeatTest, NoLossForADriveWithoutHeartbeatsAnUnboundOneOrABusyGuiThread) {
  rig::DriveRig drives({5, 9, 12}, clock);
  drives.drive(9).setHeartbeatTime(100ms);
  drives.drive(12).setHeartbeatTime(100ms);  // in no window
  auto quiet = drives.windowFor(5);
  auto beating = drives.windowFor(9);
  FeedbackPoll poll(drives.network);
  pollAll(poll, 2);
  testing::internal::CaptureStderr();
  run(poll, drives, 500ms);
  run(poll, drives, 1s, false);
  run(poll, drives, 500ms);
  setPower(drives.drive(12), false);
  run(poll, drives, 1s);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(field(*quiet, 1), "Disabled");
  EXPECT_EQ(field(*beating, 1), "Disabled");
}

}  // namespace
