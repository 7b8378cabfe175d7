/*
 * Checks the simulated drive's power state machine from a table: each row forces a start state,
 * writes one controlword and expects the resulting state and the whole statusword. Every drive is
 * built directly on a ManualClock, with no bus, so setValue runs the state machine synchronously
 * and the result can be checked on the next line. Further tests cover the edge-triggered fault
 * reset, the 128/6/15 enable series from every state, and the power-on state, including that
 * StatusWord refuses writes.
 */
#include <gtest/gtest.h>

#include "sim/simulated_drive.h"
#include "sim_fixture.h"

namespace {

using sim::cia402::PowerState;
using enum PowerState;

// One transition; the leading numbers in the comments of kRows are the transition numbers of the
// CiA 402 state diagram.
struct Row {
  PowerState from;
  std::uint16_t controlword;
  PowerState to;
  std::uint16_t statusword;  ///< mode 0, at rest: target reached (bit 10) shows
};

// (state, controlword in, statusword out); voltage enabled (bit 4) and remote (bit 9) always.
const Row kRows[] = {
    {SwitchOnDisabled, 0x06, ReadyToSwitchOn, 0x0631},   // 2 shutdown
    {SwitchOnDisabled, 0x0F, SwitchOnDisabled, 0x0650},  // no shortcut past ready to switch on
    {SwitchOnDisabled, 0x07, SwitchOnDisabled, 0x0650},
    {ReadyToSwitchOn, 0x07, SwitchedOn, 0x0633},         // 3 switch on
    {ReadyToSwitchOn, 0x0F, OperationEnabled, 0x0637},   // 3 + 4
    {ReadyToSwitchOn, 0x00, SwitchOnDisabled, 0x0650},   // 7 disable voltage
    {ReadyToSwitchOn, 0x02, SwitchOnDisabled, 0x0650},   // 7 quick stop
    {SwitchedOn, 0x0F, OperationEnabled, 0x0637},        // 4 enable operation
    {SwitchedOn, 0x06, ReadyToSwitchOn, 0x0631},         // 6
    {SwitchedOn, 0x00, SwitchOnDisabled, 0x0650},        // 10
    {OperationEnabled, 0x07, SwitchedOn, 0x0633},        // 5 disable operation
    {OperationEnabled, 0x06, ReadyToSwitchOn, 0x0631},   // 8
    {OperationEnabled, 0x00, SwitchOnDisabled, 0x0650},  // 9
    {OperationEnabled, 0x02, QuickStopActive, 0x0617},   // 11 quick stop: bit 5 clears
    {OperationEnabled, 0x2F, OperationEnabled, 0x0637},  // 47 keeps it enabled
    {OperationEnabled, 0x80, SwitchOnDisabled, 0x0650},  // fault reset outside fault: bits 0-3 rule
    {QuickStopActive, 0x0F, OperationEnabled, 0x0637},   // 16
    {QuickStopActive, 0x00, SwitchOnDisabled, 0x0650},   // 12
    {QuickStopActive, 0x06, QuickStopActive, 0x0617},
    {Fault, 0x80, SwitchOnDisabled, 0x0650},  // 15 fault reset
    {Fault, 0x06, Fault, 0x0618},
    {Fault, 0x0F, Fault, 0x0618},
};

TEST(PowerStateMachine, ControlwordMovesTheStateAndTheStatuswordShowsIt) {
  auto clock = std::make_shared<sim::ManualClock>();
  for (const Row& row : kRows) {
    // Names the row in any failure message, since all the rows share one test.
    SCOPED_TRACE(std::string(sim::cia402::powerStateName(row.from)) + " + controlword " +
                 std::to_string(row.controlword));
    // Each row gets a fresh drive so that no state or earlier controlword carries over; the fault
    // reset depends on the previous controlword.
    sim::SimulatedDrive drive(5, simtest::driveDictionary(), clock);
    // Puts the drive straight into the start state instead of walking the controlword path.
    drive.forceState(row.from);
    drive.setValue("ControlWord", row.controlword);
    EXPECT_EQ(drive.powerState(), row.to);
    EXPECT_EQ(drive.value("StatusWord"), row.statusword);
  }
}

TEST(PowerStateMachine, FaultResetActsOnTheRisingEdgeOnly) {
  auto clock = std::make_shared<sim::ManualClock>();
  sim::SimulatedDrive drive(5, simtest::driveDictionary(), clock);
  // Bit 7 is already high before the fault is forced, so the next 0x80 brings no rising edge.
  drive.setValue("ControlWord", 0x80);
  drive.forceState(Fault);
  drive.setValue("ControlWord", 0x80);  // bit 7 was already set: no edge
  EXPECT_EQ(drive.powerState(), Fault);
  // An error register of 1 shows that the forced fault is still latched.
  EXPECT_EQ(drive.value("Error register"), 1);
  drive.setValue("ControlWord", 0x00);
  // Dropping to 0x00 first makes this write a 0-to-1 edge on bit 7, which clears both the fault
  // and the error register.
  drive.setValue("ControlWord", 0x80);
  EXPECT_EQ(drive.powerState(), SwitchOnDisabled);
  EXPECT_EQ(drive.value("Error register"), 0);
}

// From Fault, 128 resets to switch on disabled; in the other states bits 0-3 rule and also lead
// there, so 6 and 15 then take the same path each time.
TEST(PowerStateMachine, TheSeries128_6_15EnablesOperationFromEveryState) {
  auto clock = std::make_shared<sim::ManualClock>();
  for (const PowerState from :
       {SwitchOnDisabled, ReadyToSwitchOn, SwitchedOn, OperationEnabled, QuickStopActive, Fault}) {
    SCOPED_TRACE(sim::cia402::powerStateName(from));
    sim::SimulatedDrive drive(5, simtest::driveDictionary(), clock);
    drive.forceState(from);
    for (const std::int64_t cw : {128, 6, 15}) drive.setValue("ControlWord", cw);
    EXPECT_EQ(drive.powerState(), OperationEnabled);
  }
}

TEST(PowerStateMachine, PowerOnShowsSwitchOnDisabledWithModeZero) {
  auto clock = std::make_shared<sim::ManualClock>();
  sim::SimulatedDrive drive(5, simtest::driveDictionary(), clock);
  EXPECT_EQ(drive.powerState(), SwitchOnDisabled);
  EXPECT_EQ(drive.value("StatusWord"), 0x0650);
  EXPECT_EQ(drive.value("ModeOfOperationDisplay"), 0);
  // StatusWord is written only by the drive; setting it from outside throws instead of being
  // ignored.
  EXPECT_THROW(drive.setValue("StatusWord", 0x1000), std::invalid_argument);
}

}  // namespace
