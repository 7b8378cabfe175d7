#pragma once

#include <wx/event.h>

class MyFrame;

#include <cstdint>
#include <string>
#include <string_view>

/// The one key that stops every drive: F9, a function key that GTK and MSW deliver as a
/// key-down whichever control has the focus, that neither a button, a text field nor the
/// slider takes for itself (F10 would open the menu bar), and that no keyboard layout moves.
namespace stop_key {

inline constexpr int kKey = WXK_F9;
inline constexpr std::string_view kHint = "F9 quick-stops every drive.";

/// Bound on the application object after every window's keys, so it runs first: F9 without
/// Ctrl, Alt or Super stops every drive. Skips the event.
void onKeyDown(wxKeyEvent& event);

/// The CiA 402 quick stop (ControlWord 0x0002) to every bound drive, left to right, every
/// request sent before any answer is awaited; every window goes idle. GUI thread.
void stopEveryDrive();

/// A press of the stop key that the watch saw, at `time` on the window system's clock. The
/// quick stop runs as the first thing once the running handler returns. Any thread.
void pressSeen(std::uint32_t time);

/// First thing in every handler of an input that commands motion (steps, Activate, Idle,
/// homing): runs the quick stop for a press of the stop key that no stop has answered yet, and
/// says whether the input came before the last press, so that it must send nothing. `input`
/// names it for the line on standard error ("key Q", "Activate"), with the window's node.
/// GUI thread.
bool supersedes(const MyFrame& window, std::string_view input);

/// How many presses the watch has seen since the program started.
std::uint64_t pressesSeen();

/// The stop key's state back to no press seen, for tests.
void forgetPresses();

}  // namespace stop_key
