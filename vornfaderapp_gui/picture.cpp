#include "vornfaderapp_gui/picture.h"

#include <wx/image.h>
#include <wx/log.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>

namespace vornfaderapp_gui {
namespace {

// The window's pictures are PNG and JPEG; make sure those decoders are there whoever built the
// application object, without adding a handler twice (wx would log a debug message for that).
void ensureImageHandlers() {
  if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
  if (wxImage::FindHandler(wxBITMAP_TYPE_JPEG) == nullptr) wxImage::AddHandler(new wxJPEGHandler);
}

/// A decoded picture and the file it came from, as it was when decoded.
struct Decoded {
  std::uintmax_t size;
  std::filesystem::file_time_type modified;
  wxBitmap bitmap;
};

/// Every window shows the same pictures: decoding them once per process saves most of a
/// further window's set-up, and the windows share the bitmaps' pixels. Keyed by absolute path,
/// so a change of working directory finds other files; a file that changed on disk since is
/// decoded again. Only good pictures are kept, so a missing one is reported by every window.
std::map<std::filesystem::path, Decoded>& decodedPictures() {
  static std::map<std::filesystem::path, Decoded> pictures;
  return pictures;
}

wxBitmap decode(const wxString& path) {
  ensureImageHandlers();
  wxImage image;
  // A corrupt file makes wx log an error, which its GUI log target shows as a modal dialog.
  const wxLogNull quiet;
  image.LoadFile(path, wxBITMAP_TYPE_ANY);
  return image.IsOk() ? wxBitmap(image) : wxNullBitmap;
}

}  // namespace

wxBitmap loadPicture(const wxString& path, const wxString& consequence) {
  std::error_code error;
  const std::filesystem::path file =
      std::filesystem::absolute(std::filesystem::path(path.ToStdWstring()), error);
  const bool regular = !error && std::filesystem::is_regular_file(file, error);
  const std::uintmax_t size = regular ? std::filesystem::file_size(file, error) : 0;
  const auto modified =
      regular ? std::filesystem::last_write_time(file, error) : std::filesystem::file_time_type{};

  wxBitmap bitmap;
  if (regular && !error) {
    auto& pictures = decodedPictures();
    const auto known = pictures.find(file);
    if (known != pictures.end() && known->second.size == size &&
        known->second.modified == modified) {
      bitmap = known->second.bitmap;
    } else {
      bitmap = decode(path);
      if (bitmap.IsOk()) {
        pictures.insert_or_assign(file, Decoded{size, modified, bitmap});
      } else {
        pictures.erase(file);
      }
    }
  }
  if (!bitmap.IsOk()) {
    const wxString line = "image '" + path + "' could not be loaded; " + consequence + "\n";
    std::fputs(line.utf8_str(), stderr);
    std::fflush(stderr);
    return wxNullBitmap;
  }
  return bitmap;
}

}  // namespace vornfaderapp_gui
