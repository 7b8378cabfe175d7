#pragma once

#include <wx/bitmap.h>
#include <wx/font.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include <cstdint>
#include <string>
#include <vector>

class wxKeyEvent;
class wxPaintEvent;

/// The live scope: one plot per bound drive, target against actual over the last 30 s, drawn
/// from what the feedback poll reads (panel::scope), at most kFramesPerSecond. One at a time;
/// kKey opens it, or raises the one open.
class ScopeWindow : public wxFrame {
 public:
  static constexpr int kKey = WXK_F2;
  /// A 30 s span scrolls by a few pixels a frame at this rate; each frame costs the GUI thread
  /// a few milliseconds of the toolkit's drawing with 8 drives, which at this rate stays under
  /// 1 % of a core (vornfader-bench scope).
  static constexpr int kFramesPerSecond = 2;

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
  wxFont font_;
  wxFont small_;
  wxBitmap still_;  ///< the still layer, drawn again when stillKey_ changes
  std::string stillKey_;
  wxTimer timer_;
  std::uint64_t framesDrawn_ = 0;
};
