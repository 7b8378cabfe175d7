#pragma once

#include <wx/bitmap.h>
#include <wx/string.h>

namespace vornfaderapp_gui {

/// Loads a picture of any image type from `path` (relative to the working directory).
///
/// A missing or unreadable file gives an invalid bitmap and one line on standard error:
/// "image '<path>' could not be loaded; <consequence>", e.g. consequence "the logo button shows
/// no picture". wx's own log stays silent, so no modal dialog opens. GUI thread only.
wxBitmap loadPicture(const wxString& path, const wxString& consequence);

}  // namespace vornfaderapp_gui
