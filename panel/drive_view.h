#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "panel/drive_report.h"
#include "panel/panel_drive.h"

/// What a window shows of its drive, in one piece: the state word and its detail, the badge's
/// tone, the position, and how old the readings are. Decided here, without the toolkit; the
/// window only puts it on screen.
namespace panel {

/// The badge's colour, by what the panel knows of the drive; the most urgent wins.
enum class Tone { Neutral, Active, Armed, Warning, Alarm };

/// Readings older than this are marked on screen with their age.
inline constexpr std::chrono::seconds kStaleAfter{1};

struct DriveView {
  /// The state field's word and tooltip detail; nullopt while nothing was read (the panel's own
  /// word stays).
  std::optional<StateShown> state;
  Tone tone = Tone::Neutral;
  /// "12.3°", "–", a note of the panel's, or with stale readings "15.0° · 3 s ago".
  std::string position;
  /// Since the drive last answered a read of the poll's; nullopt before the first.
  std::optional<feedback::Clock::duration> age;
};

/// "15.0° · 3 s ago": a reading `age` old, in whole seconds; the reading alone while fresh.
std::string agedText(const std::string& reading, feedback::Clock::duration age);

/// The view of a bound drive now (feedback::now()). Not const: a failed action's word that has
/// had its time is forgotten on the way (PanelDrive::stateShown).
DriveView viewOf(PanelDrive& drive);

/// The tone alone; a window without a drive is Neutral.
Tone toneOf(const PanelDrive& drive, bool bound);

}  // namespace panel
