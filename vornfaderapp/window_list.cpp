#include "vornfaderapp/window_list.h"

#include <wx/toplevel.h>

#include <algorithm>

#include "vornfaderapp/my_frame.h"

std::vector<MyFrame*> windowsLeftToRight() {
  std::vector<MyFrame*> frames;
  for (wxWindow* window : wxTopLevelWindows) {
    if (auto* frame = dynamic_cast<MyFrame*>(window)) frames.push_back(frame);
  }
  std::ranges::stable_sort(frames, {}, [](const MyFrame* f) { return f->GetPosition().x; });
  return frames;
}

std::vector<MyFrame*> boundWindows() {
  std::vector<MyFrame*> frames = windowsLeftToRight();
  std::erase_if(frames, [](const MyFrame* f) { return f->node == nullptr || f->IsBeingDeleted(); });
  return frames;
}

std::vector<panel::DriveWindow*> boundDriveWindows() {
  std::vector<panel::DriveWindow*> windows;
  for (MyFrame* frame : boundWindows()) windows.push_back(frame);
  return windows;
}
