#pragma once

#include <wx/event.h>

#include "canopen/network.h"
#include "canopen/remote_node.h"
#include "panel/stop_burst.h"

class MyFrame;

#include <cstdint>
#include <optional>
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

/// The order of the bound drives, left to right, for the stops that the watch sends from its
/// own thread. GUI thread: whenever a window binds a drive, and as each action begins.
void refreshTargets();

/// Registers a window's drive for the stop key's bursts until the registration ends; see
/// panel::StopBurst::Target. GUI thread.
[[nodiscard]] panel::StopBurst::Target registerDrive(canopen::Network& network,
                                                     canopen::RemoteNode& node);

/// What asked for the end while the GUI thread may be held.
enum class EndBy {
  /// Esc pressed into one of the program's windows, as the watch saw it; Esc typed into one of
  /// the panel's message dialogs belongs to the dialog and does nothing here.
  Esc,
  /// A window's close box (or the window manager's close), seen in its connection's queue.
  CloseBox,
};

/// The command sequence that holds the GUI thread ends at once, with the transfer it awaits;
/// then, at the GUI thread's next turn, Esc's end idles every drive, and the close box's
/// window closes as it does (its own close event). Any thread.
void endSeen(EndBy by);

/// While it lives, one of the panel's message dialogs is up and takes Esc for itself. GUI
/// thread.
class DialogScope {
 public:
  DialogScope();
  ~DialogScope();
  DialogScope(const DialogScope&) = delete;
  DialogScope& operator=(const DialogScope&) = delete;
};

/// A press of the stop key that the watch saw, at `time` on the window system's clock: the
/// quick stop goes out from the calling thread at once, whatever holds the GUI thread, and the
/// windows show it at the GUI thread's next turn. The key-down of the same press sends nothing
/// more. Any thread but the GUI thread.
void pressSeen(std::uint32_t time);

/// A key-down of the stop key as the toolkit delivers it (`time` on the window system's clock,
/// none for an event made by the program): the quick stop, unless the watch's stop for the same
/// press has gone out already. GUI thread.
void keyDownSeen(std::optional<std::uint32_t> time);

/// The windows show a stop that the watch's thread has sent and that they do not show yet; it
/// runs by itself at the GUI thread's next turn, and first in any input that looks at the
/// windows' state. GUI thread.
void showSentStop();

/// First thing in every handler of an input that commands motion (steps, Activate, Idle,
/// homing): says whether the input came before the last press of the stop key, so that it must
/// send nothing. `input`
/// names it for the line on standard error ("key Q", "Activate"), with the window's node.
/// GUI thread.
bool supersedes(const MyFrame& window, std::string_view input);

/// How many presses the watch has seen since the program started.
std::uint64_t pressesSeen();

/// The stop key's state back to no press seen, for tests.
void forgetPresses();

}  // namespace stop_key
