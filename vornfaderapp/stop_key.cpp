#include "vornfaderapp/stop_key.h"

#include <wx/app.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "drive/every_drive.h"
#include "drive/program_log.h"
#include "vornfaderapp/my_frame.h"
#include "vornfaderapp/stop_key_press_watch.h"
#include "vornfaderapp/window_list.h"

namespace stop_key {

namespace {

// Written by the watch's thread: the time of its last press, then the count of its presses.
std::atomic<std::uint32_t> pressTime{0};
std::atomic<std::uint64_t> pressCount{0};

// GUI thread: how many of the watch's presses have had their stop, and the time of the press
// of the last stop.
std::uint64_t servedCount = 0;
std::optional<std::uint32_t> servedTime;
// A fader dragged while the GUI thread was held queues many events: one line for them.
std::string lastDropped;

// The window system's clock counts milliseconds in 32 bits and wraps after 49 days.
bool earlier(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::int32_t>(a - b) < 0;
}

// The key-down's time and the watch's for one press: the watch dates it as late as its lag.
bool samePress(std::uint32_t keyDown, std::uint32_t watched) {
  return !earlier(watched, keyDown) && watched - keyDown <= watchLagMs();
}

// The stop for a press that the watch saw and that no stop has answered; true when it ran.
bool serveSeenPress() {
  const std::uint64_t count = pressCount.load(std::memory_order_acquire);
  if (count == servedCount) return false;
  servedCount = count;
  servedTime = pressTime.load(std::memory_order_relaxed);
  lastDropped.clear();
  stopEveryDrive();
  return true;
}

}  // namespace

void onKeyDown(wxKeyEvent& event) {
  event.Skip();
  if (event.GetKeyCode() != kKey) return;
  const int modifiers = event.GetModifiers();
  if ((modifiers & (wxMOD_CONTROL | wxMOD_ALT | wxMOD_META)) != 0) return;
  const bool served = serveSeenPress();
  const std::optional<std::uint32_t> time = currentEventTime();
  // The watch's press is this key-down's: its stop has run.
  if (served || (time && servedTime && samePress(*time, *servedTime))) return;
  if (time) servedTime = *time;
  lastDropped.clear();
  stopEveryDrive();
}

void pressSeen(std::uint32_t time) {
  pressTime.store(time, std::memory_order_relaxed);
  pressCount.fetch_add(1, std::memory_order_release);
  // For a press whose key-down does not come (a window that takes it): the stop runs once the
  // running handler, if any, has returned.
  if (wxAppConsole* app = wxAppConsole::GetInstance()) {
    app->CallAfter([] {
      if (!MyFrame::handlerRunning()) serveSeenPress();
    });
  }
}

bool supersedes(const MyFrame& window, std::string_view input) {
  serveSeenPress();
  if (!servedTime) return false;
  const std::optional<std::uint32_t> time = currentEventTime();
  if (!time || !earlier(*time, *servedTime)) return false;
  const std::string what = window.inputName(std::string(input));
  if (what != lastDropped)
    drive::errorLine("stop key: " + what + " came before the quick stop and sends nothing");
  lastDropped = what;
  return true;
}

std::uint64_t pressesSeen() {
  return pressCount.load(std::memory_order_acquire);
}

void forgetPresses() {
  servedCount = pressCount.load();
  servedTime.reset();
  lastDropped.clear();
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
  const auto results = drive::quickStopEach(*frames.front()->network, nodes);
  for (std::size_t i = 0; i < frames.size(); ++i)
    frames[i]->quickStopped(results[i].failure, results[i].timedOut);
}

}  // namespace stop_key
