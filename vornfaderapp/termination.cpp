// The end of the program, by whichever road: the close of one window ends it after idling that
// window's drive; a stop request from outside the windows idles every drive, since the operator
// asked for the whole panel to stop.
#include "vornfaderapp/termination.h"

#include <wx/wx.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "canopen/cia402.h"
#include "drive/drive.h"
#include "drive/every_drive.h"
#include "drive/program_log.h"
#include "vornfaderapp/my_app.h"
#include "vornfaderapp/my_frame.h"
#include "vornfaderapp/window_list.h"

namespace termination {

namespace {

// The release group of the closed window: the first step that fails skips the rest.
void releaseClosed(MyFrame& closed) {
  try {
    drive::writeObject(closed.drive(), drive::kSetModeOfOperation, canopen::cia402::kModeNone);
    MyApp::removeVorn(closed.getID());
    if (closed.network != nullptr) closed.network->close();
  } catch (const std::exception&) {
  }
}

// Every window's drive, left to right; a drive that fails keeps its claim, as at a window's close,
// and the bus is closed whatever the drives said.
void releaseEvery() {
  const std::vector<MyFrame*> frames = windowsLeftToRight();
  std::vector<canopen::RemoteNode*> drives;
  canopen::Network* network = nullptr;
  for (MyFrame* frame : frames) {
    if (network == nullptr) network = frame->network;
    drives.push_back(frame->node);
  }
  drive::idleEach(drives, [&](std::size_t k) { MyApp::removeVorn(frames[k]->getID()); });
  try {
    if (network != nullptr) network->close();
  } catch (const std::exception&) {
  }
}

}  // namespace

void endProgram(Scope scope, MyFrame* closed) {
  if (scope == Scope::ClosedWindow && closed != nullptr) {
    releaseClosed(*closed);
    closed->Destroy();
  } else {
    releaseEvery();
  }
  drive::logLine("Closing Frame...");
  MyFrame::exitProcess(0);
  // A replacement of exitProcess that returns breaks the promise never to return.
  std::fputs("the exit hook returned; aborting\n", stderr);
  std::abort();
}

void endByRequest() {
  endProgram(Scope::EveryWindow, nullptr);
}

}  // namespace termination
