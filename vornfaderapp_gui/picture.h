#pragma once

#include <wx/bitmap.h>
#include <wx/string.h>

namespace vornfaderapp_gui {

/// Loads a picture of any image type from `path` (relative to the working directory).
///
/// A missing or unreadable file gives an invalid bitmap and one line on standard error:
/// "image '<path>' could not be loaded; <consequence>", e.g. consequence "the logo button shows
/// no picture", each time a missing picture is asked for. wx's own log stays silent, so no modal
/// dialog opens. A picture is decoded once per process and file version: later calls for the same
/// unchanged file return the same shared bitmap (draw on a copy, not on it). GUI thread only.
wxBitmap loadPicture(const wxString& path, const wxString& consequence);

}  // namespace vornfaderapp_gui
