#pragma once

/// How urgent a window's state looks on its badge, from calm to urgent. The window class decides
/// the tone from what it knows of its drive; the layout gives each tone its colours.
enum class BadgeTone {
  Neutral,  ///< idle, disabled, no drive: nothing the panel commands
  Active,   ///< the fader commands moves
  Armed,    ///< homing armed or running
  Warning,  ///< no answer, quick stop, rebooted, an action that failed
  Alarm,    ///< fault, following error, an emergency
};
