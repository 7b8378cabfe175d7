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
#include "drive/stop.h"
#include "panel/exit_note.h"
#include "panel/program_end.h"
#include "panel/session_events.h"
#include "panel/stop_burst.h"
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

// The close of one window leaves the other drives as they are; the operator learns which of
// them still follow their targets.
void nameLeftEnabled(const MyFrame& closed) {
  std::vector<int> nodes;
  for (MyFrame* frame : boundWindows()) {
    if (frame != &closed && panel::leftEnabled(frame->panelDrive()))
      nodes.push_back(frame->getID());
  }
  if (const std::string note = panel::leftEnabledNote(nodes); !note.empty()) drive::errorLine(note);
}

}  // namespace

void requested(const std::string& name) {
  panel::stopBurst().end();
  if (wxAppConsole* app = wxAppConsole::GetInstance()) {
    app->CallAfter([name] {
      drive::errorLine(name + ": idling every drive, then ending");
      endByRequest();
    });
  }
}

void endProgram(Scope scope, MyFrame* closed) {
  // A command sequence still under way (a dialog's loop inside an action, the poll's read) ends
  // where it is; the end's own writes pass.
  panel::stopBurst().end();
  const drive::EndingScope ending;
  if (scope == Scope::ClosedWindow && closed != nullptr) {
    nameLeftEnabled(*closed);
    panel::releaseClosed(*closed, closed->network);
    closed->Destroy();
  } else {
    panel::releaseEvery(panel::leftToRight(rowOfWindows()), networkOf(windowsLeftToRight()));
  }
  drive::logLine("Closing Frame...");
  panel::session::ended(scope == Scope::ClosedWindow ? "window closed" : "stop request");
  MyFrame::exitProcess(0);
  // A replacement of exitProcess that returns breaks the promise never to return.
  std::fputs("the exit hook returned; aborting\n", stderr);
  std::abort();
}

void endByRequest() {
  endProgram(Scope::EveryWindow, nullptr);
}

}  // namespace termination
