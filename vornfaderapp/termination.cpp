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

#include "canopen/cia402.h"
#include "drive/drive.h"
#include "drive/every_drive.h"
#include "drive/program_log.h"
#include "drive/stop.h"
#include "panel/exit_note.h"
#include "panel/session_events.h"
#include "panel/stop_burst.h"
#include "vornfaderapp/my_app.h"
#include "vornfaderapp/my_frame.h"
#include "vornfaderapp/window_list.h"

namespace termination {

namespace {

// The swallowed errors still leave a drive in its mode: the operator learns which one, with
// the cause alone ("node 9: not idled at exit: no answer within 500 ms").
void nameNotIdled(int node, const std::exception& error) {
  const std::string_view text = error.what();
  const std::size_t last = text.rfind(": ");
  const std::string_view cause = last == std::string_view::npos ? text : text.substr(last + 2);
  drive::errorLine("node " + std::to_string(node) + ": not idled at exit: " + std::string(cause));
}

void closeBus(canopen::Network* network) {
  try {
    if (network != nullptr) network->close();
  } catch (const std::exception&) {
  }
}

// The release of the closed window: a failed mode write skips the release of its node ID; the
// bus is closed whatever the drive said.
void releaseClosed(MyFrame& closed) {
  try {
    try {
      drive::writeObject(closed.drive(), drive::kSetModeOfOperation, canopen::cia402::kModeNone);
    } catch (const std::exception& error) {
      if (closed.node != nullptr) nameNotIdled(closed.getID(), error);
      throw;
    }
    MyApp::removeVorn(closed.getID());
  } catch (const std::exception&) {
  }
  closeBus(closed.network);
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
  drive::idleEach(
      drives, [&](std::size_t k) { MyApp::removeVorn(frames[k]->getID()); },
      [&](std::size_t k, const std::exception& error) { nameNotIdled(frames[k]->getID(), error); });
  closeBus(network);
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
    releaseClosed(*closed);
    closed->Destroy();
  } else {
    releaseEvery();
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
