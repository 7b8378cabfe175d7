#include "vornfaderapp/stop_key.h"

#include <wx/app.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "drive/program_log.h"
#include "panel/stop_burst.h"
#include "panel/stop_presses.h"
#include "vornfaderapp/my_frame.h"
#include "vornfaderapp/stop_key_press_watch.h"
#include "vornfaderapp/termination.h"
#include "vornfaderapp/window_list.h"

namespace stop_key {

namespace {

panel::StopPresses& presses() {
  static panel::StopPresses instance;
  return instance;
}

// The panel's message dialogs up now: Esc is theirs.
std::atomic<int> dialogsUp{0};

// GUI thread: a fader dragged while the GUI thread was held queues many events, one line for
// them.
std::string lastDropped;

// GUI thread: each window whose drive the burst reached shows it, whatever has moved since.
void showBurst(const panel::StopBurstResults& burst) {
  lastDropped.clear();
  std::map<int, const canopen::EachResult*> byNode;
  for (const canopen::EachResult& r : burst.results) byNode[r.node] = &r;
  for (MyFrame* frame : boundWindows()) {
    const auto it = byNode.find(frame->getID());
    if (it != byNode.end()) frame->quickStopped(it->second->failure, it->second->timedOut);
  }
}

bool takePress(std::uint32_t time, bool fromWatch) {
  presses().setLag(watchLagMs());
  return presses().take(time, fromWatch);
}

}  // namespace

void refreshTargets() {
  std::vector<int> order;
  for (const MyFrame* frame : boundWindows()) order.push_back(frame->getID());
  panel::stopBurst().order(std::move(order));
}

panel::StopBurst::Target registerDrive(canopen::Network& network, canopen::RemoteNode& node) {
  return panel::stopBurst().target(network, node);
}

void onKeyDown(wxKeyEvent& event) {
  event.Skip();
  if (event.GetKeyCode() != kKey) return;
  const int modifiers = event.GetModifiers();
  if ((modifiers & (wxMOD_CONTROL | wxMOD_ALT | wxMOD_META)) != 0) return;
  const std::optional<std::uint32_t> time = currentEventTime();
  // A key-down that the program made has no time: it is a press of its own.
  if (time) {
    const ToolkitKeys keys = watchToolkitKeys(true);
    if (keys == ToolkitKeys::Watched) return;  // the toolkit's look took this press, if any
    if (keys == ToolkitKeys::Unwatched && event.IsAutoRepeat()) return;
  }
  keyDownSeen(time);
}

void keyDownSeen(std::optional<std::uint32_t> time) {
  // The watch's own stop for this press has gone out already, or goes out now.
  if (time && !takePress(*time, false)) {
    showSentStop();
    return;
  }
  stopEveryDrive();
}

void pressSeen(std::uint32_t time) {
  presses().seen();
  if (!takePress(time, true)) return;
  std::optional<panel::StopBurstResults> burst = panel::stopBurst().send();
  if (!burst) return;
  presses().handOver(std::move(*burst));
  if (wxAppConsole* app = wxAppConsole::GetInstance()) app->CallAfter([] { showSentStop(); });
}

void endSeen(EndBy by) {
  if (by == EndBy::Esc && dialogsUp.load() > 0) return;
  panel::stopBurst().end();
  if (by == EndBy::CloseBox) return;
  // The key-down of the same Esc comes too when a fader window has the focus; whichever runs
  // first ends the program.
  if (wxAppConsole* app = wxAppConsole::GetInstance())
    app->CallAfter([] { termination::endByRequest(); });
}

DialogScope::DialogScope() {
  ++dialogsUp;
}

DialogScope::~DialogScope() {
  --dialogsUp;
}

void showSentStop() {
  if (std::optional<panel::StopBurstResults> burst = presses().takeHandedOver()) showBurst(*burst);
}

bool supersedes(const MyFrame& window, std::string_view input) {
  showSentStop();
  const std::optional<std::uint32_t> served = presses().lastServed();
  if (!served) return false;
  const std::optional<std::uint32_t> time = currentEventTime();
  if (!time || !panel::StopPresses::earlier(*time, *served)) return false;
  const std::string what = window.inputName(std::string(input));
  if (what != lastDropped)
    drive::errorLine("stop key: " + what + " came before the quick stop and sends nothing");
  lastDropped = what;
  return true;
}

std::uint64_t pressesSeen() {
  return presses().seenCount();
}

void forgetPresses() {
  presses().forget();
  lastDropped.clear();
}

void stopEveryDrive() {
  const MyFrame::HandlerScope running;
  refreshTargets();
  if (const std::optional<panel::StopBurstResults> burst = panel::stopBurst().send())
    showBurst(*burst);
}

}  // namespace stop_key
