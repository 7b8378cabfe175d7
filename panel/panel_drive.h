#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "canopen/emcy.h"
#include "panel/action_failure.h"
#include "panel/drive_report.h"
#include "panel/read_verdict.h"

/// What the panel knows of one bound drive and what it does with what it learns, without the
/// toolkit: the commanded target, the panel's own mode (active, homing), the poll's last
/// readings, the drive's liveness, and the reaction to a fault, a quick stop or a reboot. A fader
/// window shows one of these and forwards its controls to it. GUI thread only.
namespace panel {

/// Which object the poll reads next of a drive.
enum class NextRead { StatusWord, PositionFeedback, ErrorCode };

/// What the state field and its tooltip show.
struct StateShown {
  std::string word;
  std::string detail;
};

class PanelDrive {
 public:
  // The window's state under the names the window gives them (MyFrame shows them as its own).
  bool active = false;
  bool homing = false;
  /// A homing failed with ControlWord bit 4 perhaps still set: the drive may go on homing, so
  /// the window must not show it idle until an activation or an idle clears the bit.
  bool homingLeftRunning = false;
  int new_pos = 0;               ///< degrees
  int last_pos = 0;              ///< degrees
  double gearRatio = 1;          ///< motor turns per output turn
  int encoderResolution = 4096;  ///< counts per motor turn
  double lastTarget = 0;         ///< counts, keeps its fraction
  feedback::DriveFeedback report;
  /// The poll's verdict on the drive's answers.
  ReadVerdict reads;

  /// The mode the panel last put the drive in.
  feedback::PanelMode mode() const;

  /// The running target once the fader has moved from last_pos to `faderValue`: the difference
  /// in counts added to lastTarget, keeping its fraction so that many small moves do not drift.
  double targetAfterMove(int faderValue) const;

  // An action of the operator's.
  /// At the start of every activation; true when the target must start from where the drive
  /// stands (a break since the last activation), which startFrom then sets.
  bool startActivation();
  /// The scale stays tied to the shaft: `last_pos` becomes the whole degree where the drive
  /// stands on the fader's scale and `lastTarget` that degree's counts, so a position reads the
  /// same before and after, and a move the drive did not finish is not kept. A drive standing
  /// outside [faderMin, faderMax] starts from the nearer end (the scale shifts: the fader cannot
  /// show it, and the first step must not carry the distance back).
  void startFrom(double actualPosition, int faderMin, int faderMax);
  /// The action went through: what was read before belongs to the state before it.
  void actionSucceeded();
  /// The action met `error`, shown as `word`. `timedOut`: a time-out of a bound drive, which
  /// may have cut a move short; `silent`: the drive did not answer at all.
  void actionFailed(const std::string& word, const std::string& text, bool timedOut, bool silent);
  /// The same, decided on the failure's kind; `bound`: the window has its drive.
  void actionFailed(const ActionFailure& failure, bool bound);
  /// An entry the panel refused for `reason`: "Refused" in the state field and the reason in
  /// place of the position, both for kFailureShownFor.
  void entryRefused(const std::string& reason);
  /// A note in place of the actual position for kFailureShownFor.
  void note(const std::string& text);
  /// What the position field shows: a fresh note, else the actual position on the scale.
  std::string positionShown() const;

  // What the drive reports.
  /// A StatusWord read by the poll; the object to read next (ErrorCode once on entering Fault,
  /// when the drive has one).
  NextRead statusWordRead(std::uint16_t statusWord, bool hasErrorCode);
  void positionRead(std::int64_t position);
  void errorCodeRead(std::uint16_t code);
  /// A read was answered, or a beat came after a silence that the heartbeat told.
  void answered();
  /// A read timed out, or the heartbeat consumer found the drive's heartbeat overdue. True when
  /// the silence is news: the drive was answering.
  bool fellSilent(feedback::Clock::time_point now);
  /// A drive that does not answer rests between asks.
  bool resting(feedback::Clock::time_point now, feedback::Clock::duration silentPeriod) const;
  void emergencyHeard(const canopen::Emergency& emergency);
  /// A boot-up after start-up: the drive lost its mode and position; the panel goes idle.
  void rebooted();
  /// The stop key's quick stop reached the drive (or `failure` says why not); the panel idle.
  void quickStopped(const std::optional<std::string>& failure, bool timedOut);

  /// After a reading: a drive in fault or quick stop no longer does what the panel asked, so the
  /// panel goes idle (the next click or `[` activates it again). True when it went idle now.
  bool idleOnBreak();

  /// What the state field shows now: the drive's own state, or a failed action's word while the
  /// drive stays in the state it had then, for kFailureShownFor; nullopt while nothing was read.
  std::optional<StateShown> stateShown();
};

}  // namespace panel
