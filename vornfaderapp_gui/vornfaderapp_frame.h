#pragma once

#include <wx/wx.h>

#include "badge_tone.h"

/// Layout of one fader window: a fixed 200 x 700 frame with one column of nine controls.
///
/// The class only builds and places the controls and routes their events to the eight virtual
/// handlers below; the window class derives from it, holds the window's state and overrides
/// every handler. The base handlers print "Event handler '<name>' not implemented!" and skip.
///
/// All members run on the GUI thread. The control pointers do not own: wx owns the controls as
/// children of the frame, and they stay valid for the life of the frame.
class vornfaderapp_frame : public wxFrame {
 public:
  vornfaderapp_frame(wxWindow* parent, wxWindowID id, const wxString& title,
                     const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                     long style = 0);

  vornfaderapp_frame(const vornfaderapp_frame&) = delete;
  vornfaderapp_frame& operator=(const vornfaderapp_frame&) = delete;

  /// The handlers take the toolkit's event only to match the bindings: derived classes may
  /// run them with a default-constructed event.
  virtual void logo_click(wxCommandEvent& event);
  virtual void set_max_pos(wxCommandEvent& event);
  virtual void slider_changed(wxScrollEvent& event);
  virtual void set_min_pos(wxCommandEvent& event);
  virtual void set_max_trq(wxCommandEvent& event);
  virtual void set_gear_ratio(wxCommandEvent& event);
  virtual void home_click(wxCommandEvent& event);
  virtual void state_click(wxCommandEvent& event);

  /// The window's width in a row that fits the screen, and the narrowest it becomes where the
  /// row does not fit: every control is 100 wide.
  static constexpr int kFullWidth = 200;
  static constexpr int kCompactWidth = 104;
  static constexpr int kHeight = 700;

  /// The window at `width` (kCompactWidth to kFullWidth) by 700. Narrower than kFullWidth, the
  /// status bar gives its whole width to the actual position, as the badge shows the state, and
  /// the logo shrinks to the width.
  void fitWidth(int width);

  /// The badge under the logo: the drive's name over its state, in the tone's colours.
  void showBadge(const wxString& name, const wxString& state, BadgeTone tone);

  // Public like the handlers: the window class, the key handling of other windows and the
  // tests reach the controls by these names.
  wxMenuBar* frame_menubar = nullptr;
  wxStatusBar* frame_statusbar = nullptr;
  wxBitmapButton* logo_button = nullptr;
  wxStaticText* text_1 = nullptr;
  wxTextCtrl* max_pos = nullptr;
  wxSlider* pos_slider = nullptr;
  wxTextCtrl* min_pos = nullptr;
  wxTextCtrl* max_trq = nullptr;
  wxTextCtrl* gear_ratio_input = nullptr;
  wxBitmapButton* home_button = nullptr;
  wxButton* state_button = nullptr;

 private:
  void bindEvents();
  void showLogoAt(int width);

  wxBitmap logoPicture_;  ///< as loaded; the logo's narrower sizes are made from it
};
