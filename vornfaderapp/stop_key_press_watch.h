#pragma once

#include <cstdint>
#include <memory>
#include <optional>

/// The stop key seen beside the event queue. A handler that holds the GUI thread (a homing, a
/// drive that does not answer, a message dialog) leaves the operator's keys and clicks queued
/// behind it, and the stop key's own key-down queued behind them; the watch sees the press when
/// it happens and sends the stop from its own thread, and the steps and clicks queued before it
/// can be told apart and send nothing.
namespace stop_key {

/// While it lives, a thread of its own reports each press of the stop key (without Ctrl, Alt
/// or Super), whichever window of the display has the keyboard, another program's included, to
/// pressSeen(), with the window system's time of the press, the first thing it does: a repeat
/// of a held key is no press. A press of Esc into one of the program's own windows goes to
/// endSeen(). Where the window system offers no such view (macOS, Wayland) it watches nothing,
/// and the toolkit's own look at the keys (watchToolkitKeys) or the key-down stops the drives.
class PressWatch {
 public:
  PressWatch();
  ~PressWatch();
  PressWatch(const PressWatch&) = delete;
  PressWatch& operator=(const PressWatch&) = delete;

  bool watching() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

/// The window system's time, in ms, of the input event that the GUI thread is handling now,
/// on the clock of the watch's press times; none outside an input event or where there is no
/// such clock.
std::optional<std::uint32_t> currentEventTime();

enum class ToolkitKeys { Watched, WatchedFromNow, Unwatched };
/// GTK: from the first call on, for the life of the process, every key event of the toolkit, in
/// any of its event loops, a native dialog's included, passes the stop key's own look before any
/// window sees it; that look hands each press of the stop key, never its repeats, to
/// keyDownSeen(). wxGTK leaves a key event's repeat flag unset, so this is also how a held key
/// is told from a new press. WatchedFromNow: the first call; `duringPress` when it comes from the
/// key-down of a press that the look has missed. Unwatched where there is no such look (Windows:
/// the key-down's repeat flag serves). GUI thread.
ToolkitKeys watchToolkitKeys(bool duringPress);

/// How much later than the input event's own time the watch may date the same press.
std::uint32_t watchLagMs();

}  // namespace stop_key
