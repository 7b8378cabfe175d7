/*
 * Picks the fader windows out of wx's top-level windows for the panel layer, which orders them;
 * the helpers turn its answers back into MyFrame pointers.
 */
#include "vornfaderapp/window_list.h"

#include <wx/toplevel.h>

#include "vornfaderapp/my_frame.h"

namespace {

class TopLevelRow final : public panel::RowOfWindows {
 public:
  std::vector<panel::RowPlace> places() const override {
    std::vector<panel::RowPlace> out;
    for (wxWindow* window : wxTopLevelWindows) {
      // Top-level windows of any other class are skipped; a window being deleted is still listed,
      // with its flag set.
      if (auto* frame = dynamic_cast<MyFrame*>(window))
        out.push_back({frame, frame->GetPosition().x, frame->IsBeingDeleted()});
    }
    return out;
  }
};

std::vector<MyFrame*> frames(const std::vector<panel::DriveWindow*>& windows) {
  std::vector<MyFrame*> out;
  for (panel::DriveWindow* window : windows) out.push_back(static_cast<MyFrame*>(window));
  return out;
}

}  // namespace

const panel::RowOfWindows& rowOfWindows() {
  // One row object serves every caller; it holds no state, so each places() call reads the windows
  // afresh.
  static const TopLevelRow row;
  return row;
}

std::vector<MyFrame*> windowsLeftToRight() {
  return frames(panel::leftToRight(rowOfWindows()));
}

std::vector<MyFrame*> boundWindows() {
  return frames(panel::boundLeftToRight(rowOfWindows()));
}

std::vector<panel::DriveWindow*> boundDriveWindows() {
  return panel::boundLeftToRight(rowOfWindows());
}
