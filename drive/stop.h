#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "canopen/protocol_errors.h"
#include "canopen/transfer_gate.h"

/// The operator's stop as the command sequences see it. The stop's own quick stop goes out from
/// another thread; what is left to the sequences is to end where they are instead of finishing a
/// homing, a set-point handshake or an activation that the operator has just called off.
///
/// The end of the program (Esc, Ctrl+C, a signal, the close box) ends them the same way, before
/// the end idles the drives: a wait it meets sends nothing more of its own.
namespace drive {

/// Why the running sequences were called off.
enum class StopCause { StopKey, End };

/// A command sequence ended by the stop or the end, e.g. "node 12: homing ended by the stop
/// key", "node 12: homing ended: the panel is closing".
class StoppedError : public can::Error {
 public:
  StoppedError(const std::string& what, StopCause cause, const can::Failure& at = {})
      : Error(what, at), cause_(cause) {}
  StopCause cause() const { return cause_; }

 private:
  StopCause cause_;
};

/// Raises the stop: any thread, never blocks for long. Sequences outside a StopScope go on.
void raiseStop();

/// Raises the end of the program: any thread, never blocks. Every StopScope ends as at a stop,
/// and so does every scope begun from now on, for the rest of the process; the end's own steps
/// run in an EndingScope.
void raiseEnd();

/// Whether the end has been raised.
bool endRaised();

/// Back to no end raised, for tests that watch the end of the program without dying.
void forgetEnd();

/// How many stops (and ends) have been raised since the program started.
std::uint64_t stopsRaised();

/// While it lives, the command sequences on the constructing thread end at a stop raised after
/// its start, or at the end whenever raised: every wait looks at the stop before each read and
/// sleeps no longer than until it comes, and no SDO transfer of the thread leaves once it has
/// come. Scopes nest; an inner one keeps the outermost one's start, so a click that a key runs
/// ends with the key.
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

/// While it lives, the calling thread is in no StopScope: the end of the program idles the
/// drives from wherever it runs, a modal dialog's loop inside an action included.
class EndingScope {
 public:
  EndingScope();
  ~EndingScope();
  EndingScope(const EndingScope&) = delete;
  EndingScope& operator=(const EndingScope&) = delete;

 private:
  bool wasEnding_;
};

/// Whether a stop has been raised since the calling thread's outermost StopScope began, or the
/// end at all; false outside any scope and inside an EndingScope.
bool stopped();

/// Why stopped() holds: the end once raised, else the stop key.
StopCause stopCause();

/// How a task that stopped() ended reads after its name: "ended by the stop key", "ended: the
/// panel is closing".
std::string endedWords();

/// Sleeps the calling thread for `duration`, or until a stop or the end is raised while it is
/// in a StopScope.
void sleepUnlessStopped(std::chrono::microseconds duration);

}  // namespace drive
