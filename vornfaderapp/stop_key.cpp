#include "vornfaderapp/stop_key.h"

#include <wx/app.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "drive/every_drive.h"
#include "drive/program_log.h"
#include "drive/stop.h"
#include "vornfaderapp/my_frame.h"
#include "vornfaderapp/stop_key_press_watch.h"
#include "vornfaderapp/window_list.h"

namespace stop_key {

namespace {

// The presses that the watch saw, on its thread.
std::atomic<std::uint64_t> pressCount{0};

// The press of the last stop, by whichever thread took it first: the watch's, or the GUI
// thread's key-down of the same press.
std::mutex pressMutex;
std::optional<std::uint32_t> servedTime;  // under pressMutex

// The drives that a stop goes to, left to right, as the GUI thread last saw its windows: the
// watch's thread must not look at a window.
struct Targets {
  canopen::Network* network = nullptr;
  std::vector<canopen::RemoteNode*> nodes;
};
std::mutex targetsMutex;
Targets targets;  // under targetsMutex

struct Burst {
  std::vector<canopen::EachResult> results;
};

// One stop at a time: a second press while a drive's answer is awaited waits for that burst.
std::mutex burstMutex;

// A burst that the watch's thread sent, until the GUI thread shows it.
std::mutex sentMutex;
std::optional<Burst> sent;  // under sentMutex

// GUI thread: a fader dragged while the GUI thread was held queues many events, one line for
// them.
std::string lastDropped;

// The window system's clock counts milliseconds in 32 bits and wraps after 49 days.
bool earlier(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::int32_t>(a - b) < 0;
}

// The key-down's time and the watch's for one press: the watch dates it as late as its lag.
bool samePress(std::uint32_t keyDown, std::uint32_t watched) {
  return !earlier(watched, keyDown) && watched - keyDown <= watchLagMs();
}

// True for the first of the watch and the key-down to report a press; the other one's report
// of the same press sends nothing.
bool takePress(std::uint32_t time, bool fromWatch) {
  const std::scoped_lock lock(pressMutex);
  if (servedTime) {
    const bool same = fromWatch ? samePress(*servedTime, time) : samePress(time, *servedTime);
    if (same || time == *servedTime) return false;
  }
  servedTime = time;
  return true;
}

std::optional<std::uint32_t> lastServed() {
  const std::scoped_lock lock(pressMutex);
  return servedTime;
}

// The quick stop to every drive of the last snapshot: every request before any answer is
// awaited. The sequences that hold the GUI thread end at their next look at the stop; the
// transfer in flight, if any, ends first or is cut short. Any thread.
std::optional<Burst> sendBurst() {
  const std::scoped_lock serial(burstMutex);
  drive::raiseStop();
  Targets now;
  {
    const std::scoped_lock lock(targetsMutex);
    now = targets;
  }
  if (now.network == nullptr || now.nodes.empty()) return std::nullopt;
  std::string ids;
  for (const canopen::RemoteNode* node : now.nodes)
    ids += (ids.empty() ? "" : ", ") + std::to_string(node->id());
  drive::errorLine("stop key: quick stop to node" + std::string(now.nodes.size() > 1 ? "s " : " ") +
                   ids);
  return Burst{drive::quickStopEach(*now.network, now.nodes)};
}

// GUI thread: each window whose drive the burst reached shows it, whatever has moved since.
void showBurst(const Burst& burst) {
  lastDropped.clear();
  std::map<int, const canopen::EachResult*> byNode;
  for (const canopen::EachResult& r : burst.results) byNode[r.node] = &r;
  for (MyFrame* frame : boundWindows()) {
    const auto it = byNode.find(frame->getID());
    if (it != byNode.end()) frame->quickStopped(it->second->failure, it->second->timedOut);
  }
}

}  // namespace

void refreshTargets() {
  const std::vector<MyFrame*> frames = boundWindows();
  Targets now;
  for (MyFrame* frame : frames) {
    now.network = frame->network;
    now.nodes.push_back(frame->node);
  }
  const std::scoped_lock lock(targetsMutex);
  targets = std::move(now);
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
  pressCount.fetch_add(1, std::memory_order_release);
  if (!takePress(time, true)) return;
  std::optional<Burst> burst = sendBurst();
  if (!burst) return;
  {
    const std::scoped_lock lock(sentMutex);
    sent = std::move(burst);
  }
  if (wxAppConsole* app = wxAppConsole::GetInstance()) app->CallAfter([] { showSentStop(); });
}

void showSentStop() {
  std::optional<Burst> burst;
  {
    const std::scoped_lock lock(sentMutex);
    burst.swap(sent);
  }
  if (burst) showBurst(*burst);
}

bool supersedes(const MyFrame& window, std::string_view input) {
  showSentStop();
  const std::optional<std::uint32_t> served = lastServed();
  if (!served) return false;
  const std::optional<std::uint32_t> time = currentEventTime();
  if (!time || !earlier(*time, *served)) return false;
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
  {
    const std::scoped_lock lock(pressMutex);
    servedTime.reset();
  }
  lastDropped.clear();
}

void stopEveryDrive() {
  const MyFrame::HandlerScope running;
  refreshTargets();
  if (const std::optional<Burst> burst = sendBurst()) showBurst(*burst);
}

}  // namespace stop_key
