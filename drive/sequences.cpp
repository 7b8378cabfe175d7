#include "drive/sequences.h"

#include <cstdint>
#include <string>

#include "canopen/errors.h"
#include "drive/console.h"
#include "drive/drive.h"
#include "drive/pacer.h"

namespace drive {
namespace {

// Controlword values (CiA 402, 6.2.1): bits 0-3 switch on, enable voltage, quick stop off, enable
// operation; bit 4 new set-point / homing operation start; bit 5 change set immediately; bit 7
// fault reset. Bit 6 stays clear: targets are absolute.
constexpr std::int64_t kFaultReset = 0x80;
constexpr std::int64_t kShutdown = 0x06;
constexpr std::int64_t kEnableOperation = 0x0F;
constexpr std::int64_t kPositionIdle = 0x2F;      // enabled, change set immediately
constexpr std::int64_t kPositionSetPoint = 0x3F;  // as above plus new set-point
constexpr unsigned kHomingStartBit = 4;

// Modes of operation (CiA 402, 6.2.3).
constexpr std::int64_t kModeNone = 0;
constexpr std::int64_t kModeProfilePosition = 1;
constexpr std::int64_t kModeHoming = 6;

constexpr std::int64_t kProfileVelocityValue = 390000;

// Statusword bit 12: set-point acknowledge in profile position mode, homing attained in homing
// mode.
constexpr std::int64_t kBit12 = 0x1000;

struct Wait {
  bool untilSet;        ///< wait until bit 12 is set (else: while it is set)
  const char* meaning;  ///< what bit 12 stands for here
  std::chrono::milliseconds interval;
  std::chrono::seconds limit;
};

/// Polls StatusWord bit 12 until it has the awaited value. The first read follows the caller's
/// last write at once, so a drive already there costs one read and no sleep. A drive that never
/// gets there would freeze every window, hence the limit.
void waitForBit12(canopen::RemoteNode& node, const Wait& wait) {
  Pacer& clock = pacer();
  const auto start = clock.now();
  while (((readObject(node, kStatusWord) & kBit12) != 0) != wait.untilSet) {
    if (clock.now() - start >= wait.limit) {
      throw canopen::TimeoutError("node " + std::to_string(node.id()) + ": " + wait.meaning +
                                  " (StatusWord bit 12) " +
                                  (wait.untilSet ? "not set within " : "still set after ") +
                                  std::to_string(wait.limit.count()) + " s");
    }
    clock.sleepFor(wait.interval);
  }
}

}  // namespace

void goOpEnabled(canopen::RemoteNode& node) {
  logLine("Going OpEnabled");
  writeObject(node, kControlWord, kFaultReset);
  writeObject(node, kControlWord, kShutdown);
  writeObject(node, kControlWord, kEnableOperation);
}

void setPositionMode(canopen::RemoteNode& node) {
  logLine("Setting Mode = POSITION");
  writeObject(node, kSetModeOfOperation, kModeProfilePosition);
  writeObject(node, kControlWord, kPositionIdle);
  writeObject(node, kProfileVelocity, kProfileVelocityValue);
}

void setIdleMode(canopen::RemoteNode& node) {
  logLine("Setting Mode = IDLE");
  writeObject(node, kSetModeOfOperation, kModeNone);
}

void setHomingMode(canopen::RemoteNode& node) {
  logLine("Setting Mode = HOMING");
  writeObject(node, kSetModeOfOperation, kModeHoming);
}

void runHoming(canopen::RemoteNode& node) {
  writeBit(node, kControlWord, kHomingStartBit, true);
  waitForBit12(node, {true, "homing attained", kHomingPollInterval, kHomingWaitLimit});
  writeBit(node, kControlWord, kHomingStartBit, false);
}

void moveToTarget(canopen::RemoteNode& node, double target) {
  writeObject(node, kTargetPosition, target);
  waitForBit12(
      node, {false, "previous set-point acknowledge", kSetPointPollInterval, kSetPointWaitLimit});
  writeObject(node, kControlWord, kPositionSetPoint);
  waitForBit12(node, {true, "set-point acknowledge", kAcknowledgePollInterval, kSetPointWaitLimit});
  writeObject(node, kControlWord, kPositionIdle);
}

}  // namespace drive
