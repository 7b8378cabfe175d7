#pragma once

// Test harness for the wx windows: starts the toolkit once per test process, turns toolkit
// assertions into test failures, answers modal dialogs and records what they said, and pumps
// the event loop until a condition holds or a generous deadline passes.
//
// Use it by deriving the test fixture from gui_test::GuiTest. Run the test programs under
// xvfb-run, one at a time (several GUI tests on one display disturb each other's input).

#include <gtest/gtest.h>
#include <wx/wx.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace gui_test {

using namespace std::chrono_literals;

/// One modal dialog that the harness answered instead of the user.
struct DialogRecord {
  std::string title;
  /// The message of a message dialog, followed by "\n" and its extended message if it has one;
  /// for other dialogs the labels of their static texts, one a line.
  std::string message;
};

/// Starts wx on first use (application object, GTK, an active event loop). Fails the calling
/// test when there is no display. Later calls do nothing.
void startWx();

/// Dialogs answered since the last clearDialogs(), oldest first.
const std::vector<DialogRecord>& dialogs();
void clearDialogs();
/// The value that ShowModal() of every further dialog returns; wxID_OK until changed.
void answerDialogsWith(int id);

/// Handles everything that is waiting now: pending and queued events, GTK's events, idle
/// handlers and the deferred deletion of windows.
void pumpEvents();
/// Pumps until `done` returns true or `timeout` has passed; returns the last result of `done`.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s);
/// Pumps for `duration`, for effects that have no condition to wait for.
void pumpFor(std::chrono::milliseconds duration);

/// Destroys a top-level window at the end of a scope, the way wx expects (Destroy, then the
/// deferred deletion while pumping).
struct DestroyWindow {
  void operator()(wxWindow* window) const;
};
template <class Window>
using WindowPtr = std::unique_ptr<Window, DestroyWindow>;

/// Makes a top-level window owned by the test.
template <class Window, class... Args>
WindowPtr<Window> makeWindow(Args&&... args) {
  return WindowPtr<Window>(new Window(std::forward<Args>(args)...));
}

/// Base fixture: wx running, no dialogs recorded, answer wxID_OK. At the end of each test it
/// destroys any top-level window the test left behind.
class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace gui_test

// Readable values in failure messages (found by gtest through wx's namespace, the global one).
inline void PrintTo(const wxSize& size, std::ostream* os) {
  *os << size.x << " x " << size.y;
}
inline void PrintTo(const wxColour& colour, std::ostream* os) {
  *os << colour.GetAsString(wxC2S_CSS_SYNTAX).utf8_string();
}
