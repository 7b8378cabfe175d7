#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace canopen {

/// Which transfer goes first when several threads want the SDO client at once.
enum class Urgency : std::uint8_t {
  /// A read between the operator's actions: waits while an action or a stop waits.
  Poll,
  /// What the operator asked for (a step, Activate, a homing, a field): waits only for a stop.
  Action,
  /// The quick stop: goes before every waiting transfer, and cuts short the one in progress once
  /// it has had SdoClient::kClaimGrace to end by itself.
  Stop,
};

/// One transfer's own terms. Each transfer carries its own, so that no caller ever changes
/// another's: a poll read's short time-out stays that read's.
struct SdoOptions {
  /// How long each answer of the transfer may take, restarted on every segment. None: the
  /// network's time-out (SdoClient::kDefaultTimeout unless set at start-up).
  std::optional<std::chrono::milliseconds> timeout;
  Urgency urgency = Urgency::Action;

  static SdoOptions action() { return {}; }
  static SdoOptions poll(std::chrono::milliseconds timeout) { return {timeout, Urgency::Poll}; }
  static SdoOptions stop() { return {std::nullopt, Urgency::Stop}; }
};

}  // namespace canopen
