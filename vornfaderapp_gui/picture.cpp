#include "picture.h"

#include <wx/filefn.h>
#include <wx/image.h>
#include <wx/log.h>

#include <cstdio>

namespace vornfaderapp_gui {
namespace {

// The window's pictures are PNG and JPEG; make sure those decoders are there whoever built the
// application object, without adding a handler twice (wx would log a debug message for that).
void ensureImageHandlers() {
  if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
  if (wxImage::FindHandler(wxBITMAP_TYPE_JPEG) == nullptr) wxImage::AddHandler(new wxJPEGHandler);
}

}  // namespace

wxBitmap loadPicture(const wxString& path, const wxString& consequence) {
  ensureImageHandlers();
  wxImage image;
  if (wxFileExists(path)) {
    // A corrupt file makes wx log an error, which its GUI log target shows as a modal dialog.
    const wxLogNull quiet;
    image.LoadFile(path, wxBITMAP_TYPE_ANY);
  }
  if (!image.IsOk()) {
    const wxString line = "image '" + path + "' could not be loaded; " + consequence + "\n";
    std::fputs(line.utf8_str(), stderr);
    std::fflush(stderr);
    return wxNullBitmap;
  }
  return wxBitmap(image);
}

}  // namespace vornfaderapp_gui
