#pragma once

#include <wx/event.h>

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

}  // namespace stop_key
