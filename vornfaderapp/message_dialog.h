#pragma once

#include <wx/string.h>

/// A modal message dialog without a parent, with the toolkit's default caption and OK; returns
/// when the user has dismissed it. Start-up and the windows both show their messages this way.
void showMessage(const wxString& text);
