#include "vornfaderapp/message_dialog.h"

#include <wx/msgdlg.h>

#include "vornfaderapp/stop_key.h"

void showMessage(const wxString& text) {
  wxMessageDialog dialog(nullptr, text, wxMessageBoxCaptionStr, wxOK);
  // Esc closes the dialog; it does not end the panel.
  const stop_key::DialogScope up;
  dialog.ShowModal();
}
