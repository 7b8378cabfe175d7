#include "drive/sequences.h"

#include <cstdint>
#include <string>

#include "canopen/cia402.h"
#include "canopen/protocol_errors.h"
#include "drive/drive.h"
#include "drive/pacer.h"
#include "drive/program_log.h"
#include "drive/stop.h"

namespace drive {
namespace {

namespace cia402 = canopen::cia402;

constexpr std::int64_t kProfileVelocityValue = 390000;

struct Wait {
  bool untilSet;        ///< wait until bit 12 is set (else: while it is set)
  const char* meaning;  ///< what bit 12 stands for here
  const char* task;     ///< what the stop ends: "homing"
  WaitKind kind;
  std::chrono::milliseconds interval;
  std::chrono::seconds limit;
};

StoppedError endedByStop(const canopen::RemoteNode& node, const Wait& wait) {
  return StoppedError("node " + std::to_string(node.id()) + ": " + wait.task + " " + endedWords(),
                      stopCause());
}

std::int64_t readStatusUnlessStopped(canopen::RemoteNode& node, const Wait& wait) {
  if (stopped()) throw endedByStop(node, wait);
  try {
    return readObject(node, kStatusWord);
  } catch (const StoppedError&) {
    throw endedByStop(node, wait);
  }
}

/// Polls StatusWord bit 12 until it has the awaited value. The first read follows the caller's
/// last write at once, so a drive already there costs one read and no sleep. A drive that never
/// gets there would freeze every window, hence the limit; the stop ends the wait before its next
/// read.
void waitForBit12(canopen::RemoteNode& node, const Wait& wait) {
  Pacer& clock = pacer();
  const auto start = clock.now();
  while (((readStatusUnlessStopped(node, wait) & cia402::kSwSetPointAcknowledge) != 0) !=
         wait.untilSet) {
    if (clock.now() - start >= wait.limit) {
      throw WaitTimeoutError("node " + std::to_string(node.id()) + ": " + wait.meaning +
                                 " (StatusWord bit 12) " +
                                 (wait.untilSet ? "not set within " : "still set after ") +
                                 std::to_string(wait.limit.count()) + " s",
                             wait.kind);
    }
    clock.sleepFor(wait.interval);
  }
}

}  // namespace

void goOpEnabled(canopen::RemoteNode& node) {
  logLine("Going OpEnabled");
  writeObject(node, kControlWord, cia402::kCmdFaultReset);
  writeObject(node, kControlWord, cia402::kCmdShutdown);
  writeObject(node, kControlWord, cia402::kCmdEnableOperation);
}

void setPositionMode(canopen::RemoteNode& node) {
  logLine("Setting Mode = POSITION");
  writeObject(node, kSetModeOfOperation, cia402::kModeProfilePosition);
  writeObject(node, kControlWord, cia402::kCmdPositionIdle);
  writeObject(node, kProfileVelocity, kProfileVelocityValue);
}

void setIdleMode(canopen::RemoteNode& node) {
  logLine("Setting Mode = IDLE");
  writeObject(node, kSetModeOfOperation, cia402::kModeNone);
}

void setHomingMode(canopen::RemoteNode& node) {
  logLine("Setting Mode = HOMING");
  writeObject(node, kSetModeOfOperation, cia402::kModeHoming);
}

void runHoming(canopen::RemoteNode& node) {
  writeBit(node, kControlWord, cia402::kCwNewSetPointBit, true);
  try {
    waitForBit12(node, {true, "homing attained", "homing", WaitKind::HomingAttained,
                        kHomingPollInterval, kHomingWaitLimit});
  } catch (const StoppedError&) {
    throw;  // the stop's quick stop has ended the homing, and no transfer may follow it
  } catch (...) {
    writeBit(node, kControlWord, cia402::kCwNewSetPointBit, false);
    throw;
  }
  writeBit(node, kControlWord, cia402::kCwNewSetPointBit, false);
}

void moveToTarget(canopen::RemoteNode& node, double target) {
  writeObject(node, kTargetPosition, target);
  waitForBit12(node, {false, "previous set-point acknowledge", "set-point handshake",
                      WaitKind::SetPointCleared, kSetPointPollInterval, kSetPointWaitLimit});
  writeObject(node, kControlWord, cia402::kCmdPositionSetPoint);
  waitForBit12(
      node, {true, "set-point acknowledge", "set-point handshake", WaitKind::SetPointAcknowledged,
             kAcknowledgePollInterval, kSetPointWaitLimit});
  writeObject(node, kControlWord, cia402::kCmdPositionIdle);
}

}  // namespace drive
