#include "vornfaderapp/stop_key.h"

#include <string>
#include <vector>

#include "canopen/cia402.h"
#include "canopen/sdo_each.h"
#include "drive/console.h"
#include "drive/drive.h"
#include "vornfaderapp/feedback_poll.h"
#include "vornfaderapp/my_frame.h"

namespace stop_key {

void onKeyDown(wxKeyEvent& event) {
  event.Skip();
  if (event.GetKeyCode() != kKey) return;
  const int modifiers = event.GetModifiers();
  if ((modifiers & (wxMOD_CONTROL | wxMOD_ALT | wxMOD_META)) != 0) return;
  stopEveryDrive();
}

void stopEveryDrive() {
  const MyFrame::HandlerScope running;
  const std::vector<MyFrame*> frames = boundWindows();
  if (frames.empty()) return;
  std::vector<canopen::RemoteNode*> nodes;
  std::string ids;
  for (MyFrame* frame : frames) {
    nodes.push_back(frame->node);
    ids += (ids.empty() ? "" : ", ") + std::to_string(frame->getID());
  }
  drive::errorLine("stop key: quick stop to node" + std::string(frames.size() > 1 ? "s " : " ") +
                   ids);
  const auto results = canopen::downloadToEach(*frames.front()->network, nodes, drive::kControlWord,
                                               canopen::cia402::kCmdQuickStop);
  for (std::size_t i = 0; i < frames.size(); ++i)
    frames[i]->quickStopped(results[i].failure, results[i].timedOut);
}

}  // namespace stop_key
