// The end of the program, by whichever road: the close of one window ends it after idling that
// window's drive; a stop request from outside the windows idles every drive, since the operator
// asked for the whole panel to stop.
#include "vornfaderapp/termination.h"

#include <wx/wx.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "drive/program_log.h"
#include "panel/program_end.h"
#include "vornfaderapp/my_app.h"
#include "vornfaderapp/my_frame.h"
#include "vornfaderapp/window_list.h"

namespace termination {

namespace {

// The program's one network, as the windows know it.
canopen::Network* networkOf(const std::vector<MyFrame*>& frames) {
  for (const MyFrame* frame : frames)
    if (frame->network != nullptr) return frame->network;
  return nullptr;
}

}  // namespace

void endProgram(Scope scope, MyFrame* closed) {
  if (scope == Scope::ClosedWindow && closed != nullptr) {
    panel::releaseClosed(*closed, closed->network);
    closed->Destroy();
  } else {
    panel::releaseEvery(panel::leftToRight(rowOfWindows()), networkOf(windowsLeftToRight()));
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
