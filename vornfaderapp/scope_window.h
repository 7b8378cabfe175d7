#pragma once

#include <wx/frame.h>
#include <wx/timer.h>

#include <cstdint>
#include <vector>

class wxKeyEvent;
class wxPaintEvent;

/// The live scope: one plot per bound drive, target against actual over the last 30 s, drawn
/// from what the feedback poll reads (panel::scope), at most kFramesPerSecond. One at a time;
/// kKey opens it, or raises the one open.
class ScopeWindow : public wxFrame {
 public:
  static constexpr int kKey = WXK_F2;
  static constexpr int kFramesPerSecond = 10;

  /// Opens the scope, or raises it; returns it.
  static ScopeWindow* open();
  /// The one open, or nullptr.
  static ScopeWindow* current();
  /// Bound on the application object: kKey from any window opens the scope. Skips the event.
  static void onKeyDown(wxKeyEvent& event);

  /// Frames drawn so far (for the bench and the tests).
  std::uint64_t framesDrawn() const { return framesDrawn_; }

  ~ScopeWindow() override;

 private:
  ScopeWindow();
  void onTick();
  void onPaint(wxPaintEvent& event);
  /// The node IDs shown, in the order of their windows.
  static std::vector<int> nodesShown();

  wxWindow* canvas_ = nullptr;
  wxTimer timer_;
  std::uint64_t framesDrawn_ = 0;
};
