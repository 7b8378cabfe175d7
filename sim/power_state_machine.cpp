/*
 * Implements the CiA 402 power state machine as pure functions. decode reduces a controlword to
 * one command, and nextPowerState uses that command, the current state and the previous
 * controlword to pick the next state. statusBits gives the statusword bits for a state. States
 * that need no waiting, not ready to switch on and fault reaction, are passed through within the
 * same call.
 */
#include "sim/power_state_machine.h"

namespace sim::cia402 {

namespace {

// Device control commands (CiA 402-2, table 6), decoded from bits 0 to 3.
enum class Command { DisableVoltage, QuickStop, Shutdown, SwitchOn, EnableOperation };

// Bits are tested in order and the first clear one decides. With enable voltage clear the other
// bits are ignored, and all four set means enable operation.
Command decode(std::uint16_t cw) {
  if (!(cw & kCwEnableVoltage)) return Command::DisableVoltage;
  if (!(cw & kCwQuickStop)) return Command::QuickStop;
  if (!(cw & kCwSwitchOn)) return Command::Shutdown;
  if (!(cw & kCwEnableOperation)) return Command::SwitchOn;
  return Command::EnableOperation;
}

}  // namespace

std::string_view powerStateName(PowerState state) {
  switch (state) {
    case PowerState::NotReadyToSwitchOn:
      return "not ready to switch on";
    case PowerState::SwitchOnDisabled:
      return "switch on disabled";
    case PowerState::ReadyToSwitchOn:
      return "ready to switch on";
    case PowerState::SwitchedOn:
      return "switched on";
    case PowerState::OperationEnabled:
      return "operation enabled";
    case PowerState::QuickStopActive:
      return "quick stop active";
    case PowerState::FaultReactionActive:
      return "fault reaction active";
    case PowerState::Fault:
      return "fault";
  }
  return "unknown";
}

namespace {

// The transitions out of the three "switched on" states, by CiA 402-2 number.
PowerState fromSwitchedOnStates(PowerState state, Command command) {
  using enum PowerState;
  using enum Command;
  switch (command) {
    case Shutdown:
      return ReadyToSwitchOn;  // 6, 8
    case SwitchOn:
      return SwitchedOn;  // 3, 5 (disable operation)
    case EnableOperation:
      return OperationEnabled;  // 4, or 3 + 4 from ready to switch on
    case DisableVoltage:
      return SwitchOnDisabled;  // 7, 9, 10
    case QuickStop:
      // Quick stop leads to quick stop active only from operation enabled; from the other two
      // states it leads to switch on disabled.
      return state == OperationEnabled ? QuickStopActive : SwitchOnDisabled;  // 11; 7, 10
  }
  return state;
}

}  // namespace

PowerState nextPowerState(PowerState state, std::uint16_t previous, std::uint16_t controlword) {
  using enum PowerState;
  using enum Command;
  const Command command = decode(controlword);
  switch (state) {
    // Recursing one step from switch on disabled means a shutdown given here already reaches ready
    // to switch on.
    case NotReadyToSwitchOn:  // 1: self-test done at once
      return nextPowerState(SwitchOnDisabled, previous, controlword);
    case SwitchOnDisabled:
      return command == Shutdown ? ReadyToSwitchOn : SwitchOnDisabled;  // 2
    case ReadyToSwitchOn:
    case SwitchedOn:
    case OperationEnabled:
      return fromSwitchedOnStates(state, command);
    case QuickStopActive:
      if (command == EnableOperation) return OperationEnabled;  // 16
      if (command == DisableVoltage) return SwitchOnDisabled;   // 12
      return QuickStopActive;
    case FaultReactionActive:  // 14: the reaction is over at once
    case Fault: {
      // Only a rising edge of fault reset clears the fault. Holding the bit set across calls keeps
      // the drive in Fault, so callers must pass the previous controlword.
      const bool resetEdge = (controlword & kCwFaultReset) && !(previous & kCwFaultReset);
      return resetEdge ? SwitchOnDisabled : Fault;  // 15
    }
  }
  return state;
}

// Every state reports voltage enabled and remote. Quick stop active differs from operation enabled
// only by its cleared quick-stop bit.
std::uint16_t statusBits(PowerState state) {
  constexpr std::uint16_t always = kSwVoltageEnabled | kSwRemote;
  switch (state) {
    case PowerState::NotReadyToSwitchOn:
      return always;
    case PowerState::SwitchOnDisabled:
      return always | kSwSwitchOnDisabled;
    case PowerState::ReadyToSwitchOn:
      return always | kSwQuickStop | kSwReadyToSwitchOn;
    case PowerState::SwitchedOn:
      return always | kSwQuickStop | kSwReadyToSwitchOn | kSwSwitchedOn;
    case PowerState::OperationEnabled:
      return always | kSwQuickStop | kSwReadyToSwitchOn | kSwSwitchedOn | kSwOperationEnabled;
    case PowerState::QuickStopActive:
      return always | kSwReadyToSwitchOn | kSwSwitchedOn | kSwOperationEnabled;
    case PowerState::FaultReactionActive:
      return always | kSwReadyToSwitchOn | kSwSwitchedOn | kSwOperationEnabled | kSwFault;
    case PowerState::Fault:
      return always | kSwFault;
  }
  return always;
}

}  // namespace sim::cia402
