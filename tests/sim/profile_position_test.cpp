/*
 * Checks the simulated drive's motion on a hand-moved clock: the profile position set-point
 * handshake, change set immediately, relative targets, homing, the bit 12 fault knob, a blocked
 * shaft that ends in fault with emergency frames, and quick stop braking. EnabledDrive brings a
 * drive to operation enabled in the chosen mode. Time passes only when a test calls advance, so
 * positions come out exact: at 1000 counts/s each millisecond is one count. Timeline tests keep
 * the last time in now and advance by the difference, since advance takes a duration.
 */
#include <gtest/gtest.h>

#include "sim/simulated_drive.h"
#include "sim_fixture.h"

namespace {

using namespace std::chrono_literals;
using sim::cia402::PowerState;

// Bit 12 means set-point acknowledge in profile position mode and homing attained in homing mode,
// hence the neutral name.
constexpr std::uint16_t kBit12 = 0x1000;
constexpr std::uint16_t kTargetReached = 0x0400;

/// A drive in operation enabled, in the given mode, on a hand-moved clock.
struct EnabledDrive {
  // Declared before drive, so it is initialised first and drive can take it; swapping the two
  // members would hand drive a null clock.
  std::shared_ptr<sim::ManualClock> clock = std::make_shared<sim::ManualClock>();
  sim::SimulatedDrive drive{5, simtest::driveDictionary(), clock};

  // Timing and mode are set before the enable series, so the drive enters operation enabled
  // already in that mode; a default DriveTiming keeps the drive's own delays.
  explicit EnabledDrive(std::int64_t mode, sim::DriveTiming timing = {}) {
    drive.setTiming(timing);
    drive.setValue("SetModeOfOperation", mode);
    for (const std::int64_t cw : {128, 6, 15}) drive.setValue("ControlWord", cw);
  }
  std::int64_t status() const { return drive.value("StatusWord"); }
  bool bit12() const { return (status() & kBit12) != 0; }
  bool reached() const { return (status() & kTargetReached) != 0; }
  std::int64_t position() const { return drive.value("PositionFeedback"); }
};

struct Step {
  std::chrono::milliseconds at;     ///< clock time of the step
  std::optional<std::uint16_t> cw;  ///< controlword written at that time, if any
  bool bit12;                       ///< set-point acknowledge afterwards
  bool reached;                     ///< target reached afterwards
  // PositionFeedback after the step.
  std::int64_t position;
};

TEST(ProfilePosition, SetPointHandshakeAndMotionFollowTheClock) {
  // Acknowledge 5 ms after the new set-point, cleared 30 ms after bit 4 falls; 1000 counts/s
  // towards 100 counts: arrival at 100 ms.
  EnabledDrive d(1, {.setPointAckDelay = 5ms, .setPointAckClearDelay = 30ms});
  d.drive.setValue("ProfileVelocity", 1000);
  d.drive.setValue("TargetPosition", 100);
  // Bit 4 is what separates 47 from 63: with 47, target reached still shows at rest, and the rise
  // to 63 is a new set-point that clears it as motion starts.
  const Step steps[] = {
      {0ms, 47, false, true, 0},    //
      {0ms, 63, false, false, 0},   // new set-point taken, not yet acknowledged
      {4ms, {}, false, false, 4},   //
      {5ms, {}, true, false, 5},    // acknowledged
      {10ms, 47, true, false, 10},  // bit 4 falls; the acknowledge stays 30 ms
      {39ms, {}, true, false, 39},  //
      {40ms, {}, false, false, 40},  {99ms, {}, false, false, 99},
      {100ms, {}, false, true, 100},  // arrived
      {500ms, {}, false, true, 100},
  };
  // Time of the previous step, since advance moves the clock by a duration and not to a point in
  // time.
  std::chrono::milliseconds now{0};
  for (const Step& s : steps) {
    SCOPED_TRACE("at " + std::to_string(s.at.count()) + " ms");
    d.clock->advance(s.at - now);
    now = s.at;
    // Steps without a controlword only let time pass.
    if (s.cw) d.drive.setValue("ControlWord", *s.cw);
    EXPECT_EQ(d.bit12(), s.bit12);
    EXPECT_EQ(d.reached(), s.reached);
    EXPECT_EQ(d.position(), s.position);
  }
}

TEST(ProfilePosition, ChangeSetImmediatelyReplacesTheMoveAndWithoutItTheSetPointWaits) {
  struct Case {
    std::uint16_t newSetPoint;  ///< controlword with bit 4
    std::int64_t at150;         ///< position at 150 ms
    std::int64_t at250;
  };
  // First move 0 -> 100 at 1000 counts/s; at 50 ms a second set-point to 0.
  const Case cases[] = {
      {63, 0, 0},   // bit 5 set: turns round at 50 ms, back at 0 by 100 ms
      {31, 50, 0},  // bit 5 clear: reaches 100 at 100 ms, then back to 0 by 200 ms
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("controlword " + std::to_string(c.newSetPoint));
    // Each case gets a fresh drive, so both start at 0 with no pending set-point.
    EnabledDrive d(1);
    d.drive.setValue("ProfileVelocity", 1000);
    d.drive.setValue("TargetPosition", 100);
    // A rise and a fall of bit 4 with bit 5 set: the first move starts at once.
    d.drive.setValue("ControlWord", 63);
    d.drive.setValue("ControlWord", 47);
    d.clock->advance(50ms);
    d.drive.setValue("TargetPosition", 0);
    // The second set-point comes at 50 ms, with the drive at 50. Without bit 5 the drive is
    // halfway back at 150 ms, hence 50 there.
    d.drive.setValue("ControlWord", c.newSetPoint);
    d.drive.setValue("ControlWord", 47);
    d.clock->advance(100ms);
    EXPECT_EQ(d.position(), c.at150);
    d.clock->advance(100ms);
    EXPECT_EQ(d.position(), c.at250);
    // Both cases end on target 0 by 250 ms, so target reached shows.
    EXPECT_TRUE(d.reached());
  }
}

// Two relative moves of -300 from 1000 give 1000 - 300 - 300 = 400. The second adds to the first
// target, not to the shaft, which has not moved yet. At 1,000,000 counts/s the 1 s advance covers
// the whole distance.
TEST(ProfilePosition, RelativeTargetsAddUpOnTheLastTarget) {
  EnabledDrive d(1);
  d.drive.setValue("ProfileVelocity", 1'000'000);
  d.drive.setValue("PositionFeedback", 1000);
  d.drive.setValue("TargetPosition", -300);
  for (int i = 0; i < 2; ++i) {
    d.drive.setValue("ControlWord", 0x7F);  // 63 + relative
    // 0x6F clears bit 4, so the next 0x7F is a fresh rising edge.
    d.drive.setValue("ControlWord", 0x6F);
  }
  d.clock->advance(1s);
  EXPECT_EQ(d.position(), 400);
}

TEST(ProfilePosition, NoSetPointOutsideOperationEnabledAndLeavingItStopsTheMotor) {
  EnabledDrive d(1);
  d.drive.setValue("ProfileVelocity", 1000);
  d.drive.setValue("TargetPosition", 100);
  d.drive.setValue("ControlWord", 63);
  d.clock->advance(30ms);
  d.drive.setValue("ControlWord", 6);  // shutdown: the motor stops where it is
  d.clock->advance(1s);
  // 30 ms at 1000 counts/s is 30 counts; nothing moves in the following second.
  EXPECT_EQ(d.position(), 30);
  // Leaving operation enabled also drops the set-point acknowledge.
  EXPECT_FALSE(d.bit12());

  d.drive.setValue("ControlWord", 0x16);  // bit 4 rises in ready to switch on: ignored
  d.clock->advance(1s);
  EXPECT_EQ(d.position(), 30);
  EXPECT_FALSE(d.bit12());
}

TEST(ProfilePosition, ModeDisplayFollowsTheModeAndBit12MeansHomingAttainedInHoming) {
  // With no acknowledge delay, bit 12 rises on the same write as bit 4.
  EnabledDrive d(1, {.setPointAckDelay = 0ms});
  d.drive.setValue("ControlWord", 63);
  EXPECT_TRUE(d.bit12());
  // In homing mode bit 12 changes meaning, so the acknowledge from mode 1 does not carry over.
  d.drive.setValue("SetModeOfOperation", 6);
  EXPECT_EQ(d.drive.value("ModeOfOperationDisplay"), 6);
  EXPECT_FALSE(d.bit12());  // no homing yet
  d.drive.setValue("SetModeOfOperation", 0);
  EXPECT_EQ(d.drive.value("ModeOfOperationDisplay"), 0);
}

TEST(Homing, RisingBit4StartsHomingThatEndsAtZeroAfterTheHomingTime) {
  EnabledDrive d(6, {.homingTime = 200ms});
  d.drive.setValue("PositionFeedback", 5000);
  EXPECT_TRUE(d.reached());  // not started: bit 10 set, bit 12 clear
  EXPECT_FALSE(d.bit12());
  // Raises bit 4 and keeps the enable bits; that edge starts homing and clears target reached.
  d.drive.setValue("ControlWord", 15 | 0x10);
  EXPECT_FALSE(d.reached());
  d.clock->advance(199ms);
  EXPECT_FALSE(d.bit12());
  EXPECT_EQ(d.position(), 5000);
  // At exactly 200 ms homing ends: bits 12 and 10 show and the position jumps to 0, having been
  // 5000 at 199 ms.
  d.clock->advance(1ms);
  EXPECT_TRUE(d.bit12());
  EXPECT_TRUE(d.reached());
  EXPECT_EQ(d.position(), 0);
  d.drive.setValue("ControlWord", 15);  // clearing bit 4 afterwards keeps homing attained
  EXPECT_TRUE(d.bit12());
}

TEST(Homing, ClearingBit4EarlyInterruptsIt) {
  EnabledDrive d(6, {.homingTime = 200ms});
  d.drive.setValue("PositionFeedback", 5000);
  d.drive.setValue("ControlWord", 31);
  d.clock->advance(100ms);
  // Bit 4 falls 100 ms in, before the homing time is up, so homing is abandoned and the position
  // is left untouched.
  d.drive.setValue("ControlWord", 15);
  d.clock->advance(1s);
  EXPECT_FALSE(d.bit12());
  EXPECT_EQ(d.position(), 5000);
}

TEST(Bit12Knob, StuckSetAndNeverSetOverrideTheHandshake) {
  EnabledDrive d(1);
  sim::FaultSettings faults;
  faults.bit12 = sim::Bit12Fault::StuckSet;
  // StuckSet shows bit 12 at once, before any set-point has been given.
  d.drive.setFaults(faults);
  EXPECT_TRUE(d.bit12());
  d.drive.setValue("ControlWord", 63);
  d.drive.setValue("ControlWord", 47);
  d.clock->advance(1s);
  EXPECT_TRUE(d.bit12());

  faults.bit12 = sim::Bit12Fault::NeverSet;
  d.drive.setFaults(faults);
  // After 47, 63 is a rising edge of bit 4, yet under NeverSet no acknowledge comes even a second
  // later.
  d.drive.setValue("ControlWord", 63);
  d.clock->advance(1s);
  EXPECT_FALSE(d.bit12());
}

}  // namespace

namespace {

/// The drive's output frames, as the host would hand them to the bus.
struct Emitted {
  // Every frame the drive hands to its output, in order.
  std::vector<can::CanFrame> frames;
  sim::SimulatedDrive::Output output() {
    // The lambda captures this, so the Emitted must outlive the drive that calls it; the duration
    // argument is ignored.
    return [this](const can::CanFrame& f, sim::SimDuration) { frames.push_back(f); };
  }
  std::vector<std::uint16_t> emergencyCodes() const {
    std::vector<std::uint16_t> codes;
    // Emergency frames of node 5 (0x80 + 5); the first two data bytes, little-endian, are the
    // error code.
    for (const auto& f : frames)
      if (f.id == 0x85) codes.push_back(static_cast<std::uint16_t>(f.data[0] | f.data[1] << 8));
    return codes;
  }
};

TEST(ProfilePosition, ABlockedShaftRaisesFollowingErrorThenFaultWithCodeAndEmergency) {
  auto clock = std::make_shared<sim::ManualClock>();
  Emitted out;
  // Built directly with an output instead of through EnabledDrive, so that its frames can be
  // inspected.
  sim::SimulatedDrive drive(5, simtest::driveDictionary(), clock, out.output());
  drive.setValue("SetModeOfOperation", 1);
  for (const std::int64_t cw : {128, 6, 15}) drive.setValue("ControlWord", cw);
  // Starts from the drive's current settings, so only blocked changes.
  sim::FaultSettings faults = drive.faults();
  faults.blocked = true;
  drive.setFaults(faults);
  drive.setValue("ProfileVelocity", 1000);
  drive.setValue("TargetPosition", 100);
  // Bit 4 rises from 47 to 63 and starts a move that the blocked shaft cannot follow.
  drive.setValue("ControlWord", 47);
  drive.setValue("ControlWord", 63);

  constexpr std::int64_t kFollowingError = 0x2000;
  struct Step {
    std::chrono::milliseconds at;
    bool followingError;
    PowerState state;
  };
  // Bit 13 shows from 50 ms on; at 300 ms the drive is in Fault and the bit is clear again. The
  // position stays at 0 throughout.
  const Step steps[] = {{0ms, false, PowerState::OperationEnabled},
                        {49ms, false, PowerState::OperationEnabled},
                        {50ms, true, PowerState::OperationEnabled},
                        {299ms, true, PowerState::OperationEnabled},
                        {300ms, false, PowerState::Fault}};
  std::chrono::milliseconds now{0};
  for (const Step& s : steps) {
    SCOPED_TRACE("at " + std::to_string(s.at.count()) + " ms");
    // Relative advance, as in the handshake test.
    clock->advance(s.at - now);
    now = s.at;
    EXPECT_EQ((drive.value("StatusWord") & kFollowingError) != 0, s.followingError);
    EXPECT_EQ(drive.powerState(), s.state);
    EXPECT_EQ(drive.value("PositionFeedback"), 0) << "the shaft does not move";
  }
  // The error code and the one emergency frame carry the same value.
  EXPECT_EQ(drive.value("ErrorCode"), 0x8611);
  EXPECT_EQ(out.emergencyCodes(), std::vector<std::uint16_t>{0x8611});
  // A fault reset clears the code and says so.
  drive.setValue("ControlWord", 128);
  EXPECT_EQ(drive.value("ErrorCode"), 0);
  EXPECT_EQ(out.emergencyCodes(), (std::vector<std::uint16_t>{0x8611, 0x0000}));
}

TEST(ProfilePosition, QuickStopBrakesAndHolds) {
  EnabledDrive d(1);
  d.drive.setValue("ProfileVelocity", 400000);
  d.drive.setValue("TargetPosition", 1'000'000);
  d.drive.setValue("ControlWord", 47);
  d.drive.setValue("ControlWord", 63);
  d.clock->advance(100ms);
  const std::int64_t atStop = d.position();
  // 400000 counts/s for 100 ms is exactly 40000 counts, so the move is at full speed by then.
  EXPECT_EQ(atStop, 40000);
  d.drive.setValue("ControlWord", 2);  // quick stop
  EXPECT_EQ(d.drive.powerState(), PowerState::QuickStopActive);
  EXPECT_EQ(d.status() & 0x20, 0) << "bit 5 clear while the quick stop is active";
  d.clock->advance(50ms);
  const std::int64_t braking = d.position();
  EXPECT_GT(braking, atStop) << "it brakes, it does not stop dead";
  // By the existing braking figures, braking at 4000000 counts/s² from 400000 counts/s lasts 0.1
  // s, long over after this second.
  d.clock->advance(1s);
  // 400000² / (2 · 4000000) = 20000 counts of braking.
  EXPECT_EQ(d.position(), atStop + 20000);
  d.clock->advance(1s);
  EXPECT_EQ(d.position(), atStop + 20000) << "and holds";
  EXPECT_EQ(d.drive.powerState(), PowerState::QuickStopActive);
}

}  // namespace
