// The power state machine's state from the StatusWord patterns of the profile: only bits 0 to
// 3, 5 and 6 count, bit 5 only where it tells quick stop active from the switched-on states.
#include "canopen/cia402_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "canopen/cia402_text.h"

namespace {

using canopen::cia402::DriveState;

TEST(Cia402State, EveryStatuswordPatternOfTheProfile) {
  struct Case {
    std::uint16_t statusWord;
    DriveState state;
    std::string_view name;
  };
  const Case cases[] = {
      {0x0000, DriveState::NotReadyToSwitchOn, "Not ready to switch on"},
      {0x0020, DriveState::NotReadyToSwitchOn, "Not ready to switch on"},  // bit 5 ignored
      {0xFEB0, DriveState::NotReadyToSwitchOn, "Not ready to switch on"},  // bits above 6 too
      {0x0040, DriveState::SwitchOnDisabled, "Switch on disabled"},
      {0x0270, DriveState::SwitchOnDisabled, "Switch on disabled"},
      {0x0021, DriveState::ReadyToSwitchOn, "Ready to switch on"},
      {0x0231, DriveState::ReadyToSwitchOn, "Ready to switch on"},
      {0x0023, DriveState::SwitchedOn, "Switched on"},
      {0x0233, DriveState::SwitchedOn, "Switched on"},
      {0x0027, DriveState::OperationEnabled, "Operation enabled"},
      {0x3637, DriveState::OperationEnabled, "Operation enabled"},  // mode bits, target reached
      {0x0007, DriveState::QuickStopActive, "Quick stop active"},
      {0x0217, DriveState::QuickStopActive, "Quick stop active"},
      {0x000F, DriveState::FaultReactionActive, "Fault reaction active"},
      {0x003F, DriveState::FaultReactionActive, "Fault reaction active"},  // bit 5 ignored
      {0x0008, DriveState::Fault, "Fault"},
      {0x0238, DriveState::Fault, "Fault"},
      // No state of the profile: quick stop clear outside the enabled state, switch on disabled
      // beside another state's bits, fault beside switched-on bits.
      {0x0001, DriveState::NoState, "no CiA 402 state"},
      {0x0003, DriveState::NoState, "no CiA 402 state"},
      {0x0041, DriveState::NoState, "no CiA 402 state"},
      {0x0067, DriveState::NoState, "no CiA 402 state"},
      {0x0048, DriveState::NoState, "no CiA 402 state"},
      {0x000B, DriveState::NoState, "no CiA 402 state"},
      {0xFFFF, DriveState::NoState, "no CiA 402 state"},
  };
  for (const Case& c : cases) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04X", c.statusWord);
    SCOPED_TRACE(hex);
    EXPECT_EQ(canopen::cia402::driveStateOf(c.statusWord), c.state);
    EXPECT_EQ(canopen::driveStateText(c.statusWord), c.name);
  }
}

TEST(Cia402State, OnlyTheTwoFaultStatesAreFaults) {
  for (const DriveState state :
       {DriveState::NotReadyToSwitchOn, DriveState::SwitchOnDisabled, DriveState::ReadyToSwitchOn,
        DriveState::SwitchedOn, DriveState::OperationEnabled, DriveState::QuickStopActive,
        DriveState::NoState})
    EXPECT_FALSE(canopen::cia402::isFault(state)) << canopen::driveStateText(state);
  EXPECT_TRUE(canopen::cia402::isFault(DriveState::Fault));
  EXPECT_TRUE(canopen::cia402::isFault(DriveState::FaultReactionActive));
}

}  // namespace
