#include "vornfaderapp/message_dialog.h"

#include <wx/msgdlg.h>

void showMessage(const wxString& text) {
  wxMessageDialog dialog(nullptr, text, wxMessageBoxCaptionStr, wxOK);
  dialog.ShowModal();
}
