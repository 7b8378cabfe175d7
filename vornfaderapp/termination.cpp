// Ending the panel at a stop request from outside its windows: unlike a window's close, every
// drive is idled, since the operator asked for the whole panel to stop.
#include "vornfaderapp/termination.h"

#include <wx/wx.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "canopen/cia402.h"
#include "drive/console.h"
#include "drive/drive.h"
#include "vornfaderapp/my_app.h"
#include "vornfaderapp/my_frame.h"

namespace termination {

void endByRequest() {
  std::vector<MyFrame*> frames;
  for (wxWindow* window : wxTopLevelWindows) {
    if (auto* frame = dynamic_cast<MyFrame*>(window)) frames.push_back(frame);
  }
  std::ranges::stable_sort(frames, {}, [](const MyFrame* f) { return f->GetPosition().x; });

  canopen::Network* network = nullptr;
  for (MyFrame* frame : frames) {
    if (network == nullptr) network = frame->network;
    // A drive that fails keeps its claim, as at a window's close; the others are still served.
    try {
      drive::writeObject(frame->drive(), drive::kSetModeOfOperation, canopen::cia402::kModeNone);
      MyApp::removeVorn(frame->getID());
    } catch (const std::exception&) {
    }
  }
  try {
    if (network != nullptr) network->close();
  } catch (const std::exception&) {
  }
  drive::logLine("Closing Frame...");
  MyFrame::exitProcess(0);
  std::fputs("the exit hook returned; aborting\n", stderr);
  std::abort();
}

}  // namespace termination
