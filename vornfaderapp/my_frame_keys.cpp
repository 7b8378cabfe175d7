// The one keyboard of all windows. (Placeholder body until the keys land.)
#include "vornfaderapp/my_frame.h"

void MyFrame::onKeyDown(wxKeyEvent& event) {
  event.Skip();
  if (event.GetKeyCode() == WXK_ESCAPE) onCloseFrame();
}
