// Settings fields and the support link. (Placeholder bodies until the fields land.)
#include "vornfaderapp/my_frame.h"

void MyFrame::set_max_pos(wxCommandEvent& event) { vornfaderapp_frame::set_max_pos(event); }
void MyFrame::set_max_pos() {
  wxCommandEvent event;
  vornfaderapp_frame::set_max_pos(event);
}
void MyFrame::set_min_pos(wxCommandEvent& event) { vornfaderapp_frame::set_min_pos(event); }
void MyFrame::set_min_pos() {
  wxCommandEvent event;
  vornfaderapp_frame::set_min_pos(event);
}
void MyFrame::set_max_trq(wxCommandEvent& event) { vornfaderapp_frame::set_max_trq(event); }
void MyFrame::set_max_trq() {
  wxCommandEvent event;
  vornfaderapp_frame::set_max_trq(event);
}
void MyFrame::set_gear_ratio(wxCommandEvent& event) { vornfaderapp_frame::set_gear_ratio(event); }
void MyFrame::set_gear_ratio() {
  wxCommandEvent event;
  vornfaderapp_frame::set_gear_ratio(event);
}
void MyFrame::logo_click(wxCommandEvent& event) { vornfaderapp_frame::logo_click(event); }
void MyFrame::logo_click() {
  wxCommandEvent event;
  vornfaderapp_frame::logo_click(event);
}
