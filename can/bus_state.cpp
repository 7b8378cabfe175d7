/*
 * Tracks the CAN controller's state from error frames and returns a message only for changes worth
 * telling; data frames and repeats give nothing.
 */
#include "can/bus_state.h"

#include <utility>

namespace can {

std::optional<std::string> BusStateTracker::update(const CanFrame& frame) {
  if (!frame.error) return std::nullopt;
  // Restart and bus-off are checked before the controller class, so they win when one frame
  // carries several classes.
  if ((frame.id & kErrorClassRestarted) != 0) {
    state_ = BusState::ErrorActive;
    return "controller restarted, the bus is back";
  }
  if ((frame.id & kErrorClassBusOff) != 0) {
    // A second bus-off frame stays silent.
    if (state_ == BusState::BusOff) return std::nullopt;
    state_ = BusState::BusOff;
    return "bus-off: the CAN controller stopped sending after too many errors (wiring, "
           "termination, bit rate?)";
  }
  if ((frame.id & kErrorClassController) == 0) return std::nullopt;
  // Byte 1 holds the controller bits: passive outranks warning, which outranks active, and a frame
  // with none of them keeps the current state.
  const std::uint8_t controller = frame.data[1];
  BusState next = state_;
  if ((controller & (kControllerRxPassive | kControllerTxPassive)) != 0) {
    next = BusState::ErrorPassive;
  } else if ((controller & (kControllerRxWarning | kControllerTxWarning)) != 0) {
    next = BusState::ErrorWarning;
  } else if ((controller & kControllerActive) != 0) {
    next = BusState::ErrorActive;
  }
  if (next == state_) return std::nullopt;
  const BusState previous = std::exchange(state_, next);
  switch (next) {
    case BusState::ErrorPassive:
      return "error passive: the CAN controller sees many errors and only sends passive error "
             "flags (wiring, termination, bit rate?)";
    case BusState::ErrorActive:
      // Becoming active after warning is not reported; becoming active after passive or bus-off
      // is.
      return previous == BusState::ErrorWarning ? std::nullopt
                                                : std::optional<std::string>("error active again");
    case BusState::ErrorWarning:
    case BusState::BusOff:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace can
