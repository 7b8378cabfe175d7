// The command gate against a simulated drive, in seeded random sequences of the operator's
// intents and the drive's own events. After every step the invariants that the panel promises
// hold, or the test names the seed and the steps that broke them:
// - no command moves further than its intent names, and none moves outside the limits;
// - the fader shows the target the drive took;
// - homing starts only with a second, deliberate click, and no set-point goes out in homing mode;
// - a drive in homing mode with bit 4 set is never shown idle;
// - the torque shown is the torque the drive holds.
// VORNFADER_MODEL_SEED=<n> runs that one sequence alone, with its steps on standard output.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "canopen/cia402.h"
#include "canopen/protocol_errors.h"
#include "drive/every_drive.h"
#include "drive/sequences.h"
#include "drive/sim_rig.h"
#include "panel/command_gate.h"
#include "panel/panel_drive.h"

namespace {

using namespace std::chrono_literals;
using panel::DriveMode;
using panel::Intent;
using Kind = panel::Intent::Kind;
namespace cia402 = canopen::cia402;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Without VORNFADER_MODEL_SEED the test runs seeds 1 to kSequences, each as one sequence.
constexpr int kSequences = 200;  // the sanitizers' builds run several times slower
#else
constexpr int kSequences = 1000;
#endif
// Counts calls of step() from run(); a silence step runs nested steps of its own, so a sequence
// can take more than this.
constexpr int kStepsPerSequence = 12;

/// What the model checks a step against: the panel as it was before it.
struct Before {
  // Taken by before() just ahead of each intent, because carryOut changes these fields and
  // checkTransfers must measure what was sent from where the panel stood.
  int lastPos;
  double lastTarget;
  double gearRatio;
  int faderMin, faderMax;
  DriveMode mode;
  std::int64_t driveMode;  ///< SetModeOfOperation as the drive holds it
};

// Owns a simulated rig, a panel drive and a command gate bound to it. Each step picks one event by
// dice, then polls the drive and checks the state invariants. Only the first broken invariant is
// kept, with the seed and the steps so far; run() stops at it.
class Model {
 public:
  // Starting the torque fields at the drive's rated torque makes the torque invariant hold before
  // any SetTorque. Starting lastTarget at the actual position means the first move is measured
  // from where the shaft stands. Recording lets intent() slice out the transfers of each intent.
  explicit Model(std::uint32_t seed) : seed_(seed), random_(seed) {
    gate_.torqueRating = drive::readObject(rig_.node, drive::kRatedTorque);
    gate_.torqueInEffect = gate_.torqueRating;
    drive_.lastTarget = drive::actualPosition(rig_.node);
    // Short, as the virtual bus answers at once: a silence costs one time-out per transfer.
    rig_.network.setSdoTimeout(4ms);
    rig_.simDrive.setRecording(true);
  }

  /// Runs the sequence; the first broken invariant, or nothing.
  std::optional<std::string> run(int steps) {
    for (int i = 0; i < steps && !broken_; ++i) step();
    return broken_;
  }

  // Summed over all sequences by the test for its closing summary line.
  int intents = 0;
  std::size_t transfers = 0;

 private:
  // Both bounds are inclusive: pick(0, 99) yields 100 values, which the dice bands in step() split
  // up.
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  // The trail is built on every run so that any failure can list its steps; printing happens only
  // in a single-seed run.
  void log(const std::string& what) {
    trail_ += what + "\n";
    if (verbose()) std::cout << what << '\n';
  }

  static bool verbose() { return std::getenv("VORNFADER_MODEL_SEED") != nullptr; }

  // Later failures in the same sequence are dropped, so the message shows the first cause and not
  // its consequences.
  void fail(const std::string& what) {
    if (!broken_) broken_ = "seed " + std::to_string(seed_) + ": " + what + "\nsteps:\n" + trail_;
  }

  // The drive's mode comes from the simulated drive, not the panel, so that a ControlWord is
  // judged in the mode the drive actually holds.
  Before before() const {
    return {drive_.last_pos,
            drive_.lastTarget,
            drive_.gearRatio,
            gate_.faderMin,
            gate_.faderMax,
            gate_.mode(),
            driveValue("SetModeOfOperation")};
  }

  std::int64_t driveValue(const char* name) const { return rig_.simDrive.value(name); }

  // Bands of the 0..99 roll: 22 step, 10 go to, 4 no intent, 10 single home click, 4 double click,
  // 10 activate, 6 idle, 6 limit, 4 torque, 5 gear ratio, 3 quick stop, 2 fault, 3 shaft block
  // toggle, 1 silence, 1 reboot, 2 homing time, 7 wait.
  void step() {
    const int dice = pick(0, 99);
    if (dice < 22) {
      intent({pick(0, 1) == 0 ? Kind::StepUp : Kind::StepDown});
    } else if (dice < 32) {
      // Targets reach 20 beyond each limit so that clamping at the limits is exercised.
      intent({Kind::GoTo, static_cast<double>(pick(gate_.faderMin - 20, gate_.faderMax + 20))});
    } else if (dice < 36) {
      // The wheel and a click in the trough: the window turns them into no intent at all.
      log("wheel or trough click: no intent");
    } else if (dice < 46) {
      // Presses go on a separate click clock in milliseconds. Gaps of at least 600 ms exceed the
      // 500 ms that checkTransfers treats as deliberate.
      clickClock_ += pick(600, 3000);
      homeClick(clickClock_);
    } else if (dice < 50) {
      // A double-click: two presses 80 ms apart.
      clickClock_ += pick(600, 3000);
      homeClick(clickClock_);
      // The second press, 80 ms after the first, falls below the 500 ms threshold, so it must not
      // start a homing.
      homeClick(clickClock_ + 80);
      clickClock_ += 80;
    } else if (dice < 60) {
      intent({Kind::Activate});
    } else if (dice < 66) {
      intent({Kind::Idle});
    } else if (dice < 72) {
      intent({pick(0, 1) == 0 ? Kind::SetUpperLimit : Kind::SetLowerLimit,
              static_cast<double>(pick(-200, 200))});
    } else if (dice < 76) {
      intent({Kind::SetTorque, static_cast<double>(pick(-10, 1000))});
    } else if (dice < 81) {
      // Zero, negative and tiny ratios are included; checkState still demands that the panel keep
      // a non-zero, finite ratio.
      const double ratios[] = {0, 1, 2, 2.5, 10, -1, 0.5, 1e-4};
      intent({Kind::SetGearRatio, ratios[pick(0, 7)]});
    } else if (dice < 84) {
      quickStop();
    } else if (dice < 86) {
      log("fault");
      rig_.simDrive.raiseFault(0x2310);
    } else if (dice < 89) {
      auto faults = rig_.simDrive.faults();
      faults.blocked = !faults.blocked;
      log(faults.blocked ? "shaft blocked" : "shaft free");
      rig_.simDrive.setFaults(faults);
    } else if (dice < 90) {
      silenceThenBoot();
    } else if (dice < 91) {
      log("reboot");
      powerCycle();
    } else if (dice < 93) {
      auto timing = rig_.simDrive.timing();
      // One time in four a 70 s homing, otherwise 0 to 2000 ms.
      timing.homingTime = pick(0, 3) == 0 ? 70s : std::chrono::milliseconds(pick(0, 2000));
      log("homing takes " +
          std::to_string(
              std::chrono::duration_cast<std::chrono::milliseconds>(timing.homingTime).count()) +
          " ms");
      rig_.simDrive.setTiming(timing);
    } else {
      const auto pause = std::chrono::milliseconds(pick(0, 2000));
      log("wait " + std::to_string(pause.count()) + " ms");
      // Advances the rig's clock, not real time, so the wait costs nothing.
      rig_.clock->advance(pause);
    }
    // Every step, including nested ones, ends with a feedback read and a state check.
    poll();
    checkState();
  }

  void homeClick(std::int64_t pressedAt) {
    Intent click{Kind::HomeClick};
    click.pressedAt = pressedAt;
    intent(click);
  }

  // Indexed by the Kind value, so the array must follow the enum's order. Zero values are left
  // out, so "go to" alone means a GoTo to 0.
  static std::string name(const Intent& intent) {
    static const char* const names[] = {"step up",  "step down",  "go to",       "home click",
                                        "activate", "idle",       "upper limit", "lower limit",
                                        "torque",   "gear ratio", "read torque", "stop"};
    std::ostringstream out;
    out << names[static_cast<int>(intent.kind)];
    if (intent.value != 0) out << ' ' << intent.value;
    if (intent.pressedAt) out << " pressed at " << *intent.pressedAt << " ms";
    return out.str();
  }

  void intent(const Intent& intent) {
    const Before was = before();
    const std::size_t from = rig_.simDrive.transfers().size();
    // True when this intent meets an unarmed gate, so that a successful home click is the arming
    // press.
    const bool armingDue = was.mode != DriveMode::HomingArmed;
    std::optional<panel::Decision> decision;
    std::string outcome;
    ++intents;
    try {
      decision = gate_.carryOut(intent, rig_.node);
      drive_.actionSucceeded();
      // A decision counts as "done" only when it was not refused and sent at least one transfer.
      outcome = decision->refused()           ? "refused: " + panel::refusalText(*decision->refusal)
                : decision->transfers.empty() ? "nothing to do"
                                              : "done";
    } catch (const drive::WaitTimeoutError& error) {
      // The catches run from the most specific type to the most general. Each clears activating
      // and reports the failure to the panel drive, with the title and flags the window would use.
      drive_.report.activating = false;
      drive_.actionFailed("wait", error.what(), true, false);
      outcome = error.what();
    } catch (const canopen::TimeoutError& error) {
      drive_.report.activating = false;
      drive_.actionFailed("No answer", error.what(), true, true);
      outcome = error.what();
    } catch (const std::exception& error) {
      drive_.report.activating = false;
      drive_.actionFailed("Error", error.what(), false, false);
      outcome = error.what();
    }
    log(name(intent) + ": " + outcome);
    const std::vector<sim::Transfer> record = rig_.simDrive.transfers();
    // The recording only grows, so the new transfers are those past the count taken before
    // carryOut.
    transfers += record.size() - from;
    const bool failed = !decision.has_value();
    checkTransfers(intent, was, {record.begin() + static_cast<long>(from), record.end()});

    // Remembers the press that armed homing, so a later press can be measured against it for the
    // 500 ms rule.
    if (intent.kind == Kind::HomeClick && armingDue && decision && !decision->refused())
      armingPress_ = intent.pressedAt;
    // After a torque write or read threw, the drive may or may not hold the new value, so
    // checkState skips the torque comparison until the next torque intent succeeds.
    if (intent.kind == Kind::SetTorque || intent.kind == Kind::ReadTorque)
      torqueUncertain_ = failed;
    if (failed) return;
    const bool move =
        intent.kind == Kind::StepUp || intent.kind == Kind::StepDown || intent.kind == Kind::GoTo;
    // After a move that was sent, the fader's rounded target must equal the drive's
    // TargetPosition.
    if (move && !decision->refused() && !decision->transfers.empty() &&
        std::llround(drive_.lastTarget) != driveValue("TargetPosition"))
      fail("the fader shows a target the drive does not hold");
  }

  /// What one intent sent, against what it named.
  void checkTransfers(const Intent& intent, const Before& was,
                      const std::vector<sim::Transfer>& sent) {
    const bool move =
        intent.kind == Kind::StepUp || intent.kind == Kind::StepDown || intent.kind == Kind::GoTo;
    // Counts per fader degree: 4096 counts per turn times the gear ratio, over 360. At ratio 2
    // that is about 22.76.
    const double perDegree = 4096 * was.gearRatio / 360.0;
    // Mode writes within this intent update the mode, so a set-point after a switch to homing is
    // judged as a homing.
    std::int64_t mode = was.driveMode;
    int targets = 0;
    for (const sim::Transfer& t : sent) {
      // Only downloads that succeeded and carried a value changed the drive.
      if (!t.isDownload() || t.abortCode || !t.value) continue;
      if (t.name == "SetModeOfOperation") mode = *t.value;
      if (t.name == "TargetPosition") {
        if (!move) fail(name(intent) + " wrote a target");
        if (++targets > 1) fail(name(intent) + " wrote more than one target");
        // GoTo names the rounded, clamped distance from the last position. With lastPos 10, limits
        // -90..90 and a GoTo of 120.4, it clamps to 90, so 80 degrees. Steps name kStep.
        const double named = intent.kind == Kind::GoTo
                                 ? std::abs(std::clamp(std::round(intent.value),
                                                       double(was.faderMin), double(was.faderMax)) -
                                            was.lastPos)
                                 : panel::kStep;
        if (named == 0) fail(name(intent) + " sent a target it does not change");
        const double moved = std::abs(static_cast<double>(*t.value) - was.lastTarget);
        // One count of slack for rounding. At ratio 1, 80 degrees allows 80 x 11.378 + 1, about
        // 911 counts.
        if (moved > named * std::abs(perDegree) + 1)
          fail(name(intent) + " moved " + std::to_string(moved) + " counts");
        // Converts the target back to fader degrees, relative to the last target, with half a
        // degree of slack for rounding.
        const double degrees =
            was.lastPos + (static_cast<double>(*t.value) - was.lastTarget) / perDegree;
        if (degrees < was.faderMin - 0.5 || degrees > was.faderMax + 0.5)
          fail(name(intent) + " sent a target outside the limits");
      }
      // In homing mode, only a home click while armed, and not within 500 ms of the arming press,
      // may raise the set-point bit. Outside homing, only the three move intents may raise it.
      if (t.name == "ControlWord" && (*t.value & cia402::kCwNewSetPoint) != 0) {
        if (mode == cia402::kModeHoming) {
          const bool deliberate =
              !armingPress_ || !intent.pressedAt || *intent.pressedAt - *armingPress_ >= 500;
          if (intent.kind != Kind::HomeClick || was.mode != DriveMode::HomingArmed || !deliberate)
            fail(name(intent) + " started a homing");
        } else if (!move) {
          fail(name(intent) + " sent a set-point");
        }
      }
    }
  }

  void quickStop() {
    log("F9");
    // The quick stop goes to this one node through the same call that serves several, so the first
    // result is this drive's.
    canopen::RemoteNode* const drives[] = {&rig_.node};
    const std::vector<canopen::EachResult> results = drive::quickStopEach(rig_.network, drives);
    drive_.quickStopped(results.front().failure, results.front().timedOut);
  }

  // Power goes off and on with no poll in between, so the panel sees only the boot-up.
  void powerCycle() {
    auto faults = rig_.simDrive.faults();
    faults.powerLost = true;
    rig_.simDrive.setFaults(faults);
    faults.powerLost = false;
    rig_.simDrive.setFaults(faults);
    booted();
  }

  /// The boot-up message, as the window hears it: idle, and the torque read again.
  void booted() {
    drive_.rebooted();
    // Through intent() the read also updates torqueUncertain_, so a failed read suspends the
    // torque check.
    intent({Kind::ReadTorque});
  }

  // Power stays off for 0 or 1 nested steps, each preceded by an extra poll. A nested step may
  // pick silence again and nest deeper.
  void silenceThenBoot() {
    log("silence");
    auto faults = rig_.simDrive.faults();
    faults.powerLost = true;
    rig_.simDrive.setFaults(faults);
    const int silent = pick(0, 1);
    for (int i = 0; i < silent && !broken_; ++i) {
      poll();
      step();
    }
    faults = rig_.simDrive.faults();
    faults.powerLost = false;
    rig_.simDrive.setFaults(faults);
    log("power back");
    booted();
  }

  /// The feedback poll's reads.
  void poll() {
    try {
      const auto statusWord =
          static_cast<std::uint16_t>(drive::readObject(rig_.node, drive::kStatusWord));
      drive_.answered();
      drive_.statusWordRead(statusWord, false);
      drive_.positionRead(drive::readObject(rig_.node, drive::kPositionFeedback));
    } catch (const canopen::TimeoutError&) {
      drive_.fellSilent(feedback::now());
    }
    drive_.idleOnBreak();
  }

  void checkState() {
    if (broken_) return;
    if (gate_.faderMin >= gate_.faderMax) fail("the limits are reversed");
    if (drive_.last_pos < gate_.faderMin || drive_.last_pos > gate_.faderMax)
      fail("the fader stands outside the limits");
    if (drive_.gearRatio == 0 || !std::isfinite(drive_.gearRatio)) fail("no gear ratio");
    // Once a position has been read, the position text must not be the dash that stands for no
    // reading.
    if (drive_.report.position &&
        feedback::positionText(drive_.report, drive_.last_pos, drive_.lastTarget,
                               drive_.encoderResolution, drive_.gearRatio) == "\u2013")
      fail("the actual position is hidden");
    // The drive's own values are compared only while it has power, since a drive without power
    // cannot show what it holds.
    const bool powered = !rig_.simDrive.faults().powerLost;
    if (powered && driveValue("SetModeOfOperation") == cia402::kModeHoming &&
        (driveValue("ControlWord") & cia402::kCwNewSetPoint) != 0 &&
        feedback::shownState(drive_.report, drive_.mode()) == feedback::ShownState::Idle)
      fail("a drive homing with bit 4 set is shown idle");
    if (powered && !torqueUncertain_ && gate_.torqueInEffect != driveValue("RatedTorque"))
      fail("the torque field shows " + std::to_string(gate_.torqueInEffect) +
           " mNm, the drive holds " + std::to_string(driveValue("RatedTorque")));
  }

  // Declaration order is construction order: gate_ takes drive_, so it must come after it, and the
  // constructor's body uses rig_.
  std::uint32_t seed_;
  std::mt19937 random_;
  drive_test::SimRig rig_;
  panel::PanelDrive drive_;
  panel::CommandGate gate_{drive_};
  std::int64_t clickClock_ = 0;
  std::optional<std::int64_t> armingPress_;
  bool torqueUncertain_ = false;
  std::string trail_;
  std::optional<std::string> broken_;
};

// One seed from the environment or seeds 1 to kSequences. Each sequence's output is captured and
// printed only in a single-seed run. An exception from the model fails that seed alone, and the
// test stops after three failures. A seed that is not a number parses as 0.
TEST(CommandGateModel, RandomSequencesKeepEveryInvariant) {
  std::vector<std::uint32_t> seeds;
  if (const char* one = std::getenv("VORNFADER_MODEL_SEED")) {
    seeds.push_back(static_cast<std::uint32_t>(std::strtoul(one, nullptr, 10)));
  } else {
    for (std::uint32_t seed = 1; seed <= kSequences; ++seed) seeds.push_back(seed);
  }
  int intents = 0;
  std::size_t transfers = 0;
  int failures = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const std::uint32_t seed : seeds) {
    testing::internal::CaptureStdout();  // the sequences' log lines
    std::optional<std::string> broken;
    try {
      Model model(seed);
      broken = model.run(kStepsPerSequence);
      intents += model.intents;
      transfers += model.transfers;
    } catch (const std::exception& error) {
      broken = "seed " + std::to_string(seed) + ": " + error.what() + "\n";
    }
    const std::string out = testing::internal::GetCapturedStdout();
    if (seeds.size() == 1) std::cout << out;
    if (broken) {
      ADD_FAILURE() << *broken << "(run it alone: VORNFADER_MODEL_SEED=" << seed << ")";
      if (++failures == 3) break;
    }
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  std::cout << "model: " << seeds.size() << " sequences, " << intents << " intents, " << transfers
            << " transfers served, " << took.count() << " ms\n";
}

}  // namespace
