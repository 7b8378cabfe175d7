#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "canopen/errors.h"
#include "canopen/transfer_gate.h"

/// The operator's stop as the command sequences see it. The stop's own quick stop goes out from
/// another thread; what is left to the sequences is to end where they are instead of finishing a
/// homing, a set-point handshake or an activation that the operator has just called off.
namespace drive {

/// A command sequence ended by the stop, e.g. "node 12: homing ended by the stop key".
class StoppedError : public canopen::Error {
 public:
  using Error::Error;
};

/// Raises the stop: any thread, never blocks for long. Sequences outside a StopScope go on.
void raiseStop();

/// How many stops have been raised since the program started.
std::uint64_t stopsRaised();

/// While it lives, the command sequences on the constructing thread end at a stop raised after
/// its start: every wait looks at the stop before each read and sleeps no longer than until it
/// comes, and no SDO transfer of the thread leaves once it has come. Scopes nest; an inner one
/// keeps the outermost one's start, so a click that a key runs ends with the key.
class StopScope {
 public:
  StopScope();
  ~StopScope();
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;

 private:
  bool outermost_;
  std::optional<canopen::TransferGate> gate_;
};

/// Whether a stop has been raised since the calling thread's outermost StopScope began; false
/// outside any scope.
bool stopped();

/// Sleeps the calling thread for `duration`, or until a stop is raised while it is in a
/// StopScope.
void sleepUnlessStopped(std::chrono::microseconds duration);

}  // namespace drive
