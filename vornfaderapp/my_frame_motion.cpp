// State button, home button and fader. (Placeholder bodies until the controls land.)
#include "vornfaderapp/my_frame.h"

void MyFrame::state_click(wxCommandEvent& event) { vornfaderapp_frame::state_click(event); }
void MyFrame::state_click() {
  wxCommandEvent event;
  vornfaderapp_frame::state_click(event);
}
void MyFrame::home_click(wxCommandEvent& event) { vornfaderapp_frame::home_click(event); }
void MyFrame::home_click() {
  wxCommandEvent event;
  vornfaderapp_frame::home_click(event);
}
void MyFrame::slider_changed(wxScrollEvent& event) { vornfaderapp_frame::slider_changed(event); }
void MyFrame::slider_changed() {
  wxScrollEvent event;
  vornfaderapp_frame::slider_changed(event);
}
