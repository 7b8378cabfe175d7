#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "can/can_frame.h"

namespace can {

/// The fault confinement state of a CAN controller (ISO 11898-1).
enum class BusState : std::uint8_t { ErrorActive, ErrorWarning, ErrorPassive, BusOff };

/// Follows a controller's state through its error frames, so that each change is told once and a
/// storm of error frames in one state is not.
class BusStateTracker {
 public:
  /// The text to report when the error frame changes the state or tells of a restart, such as
  /// "bus-off: ...", "error passive: ...", "controller restarted"; nothing otherwise.
  std::optional<std::string> update(const CanFrame& errorFrame);
  BusState state() const { return state_; }

 private:
  BusState state_ = BusState::ErrorActive;
};

}  // namespace can
