#include "vornfaderapp/session_recording.h"

// Before the toolkit's headers: on Windows they define `interface` as a macro, which the frame
// log's types use as a name.
#include "trace/flight_recorder.h"
#include "trace/recording_bus.h"

#include <wx/app.h>

#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "drive/program_log.h"
#include "panel/session_events.h"
#include "vornfaderapp/my_frame.h"
#include "vornfaderapp/window_list.h"

namespace session_recording {

namespace {

std::mutex failureMutex;
std::string pendingFailure;  ///< under failureMutex, until a window shows it

class RecorderSink final : public panel::session::Sink {
 public:
  explicit RecorderSink(std::shared_ptr<trace::FlightRecorder> recorder)
      : recorder_(std::move(recorder)) {}

  void event(std::string_view what, int node, std::string_view text) override {
    if (node == 0) {
      recorder_->event(what, text);
      return;
    }
    std::string line = "node " + std::to_string(node);
    if (!text.empty()) line += ": " + std::string(text);
    recorder_->event(what, line);
  }
  void ended(std::string_view how) override { recorder_->end(how); }

 private:
  std::shared_ptr<trace::FlightRecorder> recorder_;
};

std::shared_ptr<trace::FlightRecorder> recorder;  // kept for the process: the bus refers to it
// Every sink stays: a line logged on another thread may still be on its way into an old one
// (a second start-up in one process, as the tests make).
std::vector<std::unique_ptr<RecorderSink>> sinks;

// On the writer thread or at start: standard error at once, the window once the GUI thread gets
// to it.
void failed(const std::string& message) {
  drive::errorLine(message);
  {
    std::lock_guard lock(failureMutex);
    pendingFailure = message;
  }
  if (wxTheApp != nullptr) wxTheApp->CallAfter([] { showPendingFailure(); });
}

}  // namespace

void showPendingFailure() {
  const std::vector<MyFrame*> windows = windowsLeftToRight();
  if (windows.empty()) return;
  std::string message;
  {
    std::lock_guard lock(failureMutex);
    message = std::exchange(pendingFailure, {});
  }
  if (message.empty()) return;
  windows.front()->drive_state.note(message);
  windows.front()->showFeedback();
}

std::unique_ptr<can::Bus> record(std::unique_ptr<can::Bus> bus) {
  trace::RecorderSettings settings;
  try {
    settings = trace::recorderSettings();
  } catch (const std::exception& error) {
    failed(std::string("recorder: ") + error.what() + "; nothing is recorded");
    return bus;
  }
  if (!settings.enabled) return bus;
  if (settings.directory.empty()) {
    failed(
        "recorder: no home folder to record into (HOME, XDG_STATE_HOME, LOCALAPPDATA or "
        "VORNFADER_SESSIONS); nothing is recorded");
    return bus;
  }
  trace::FlightRecorder::Settings recorderSettings;
  recorderSettings.directory = settings.directory;
  recorderSettings.bounds = settings.bounds;
  recorderSettings.busInterface = trace::interfaceOf(bus->description());
  recorderSettings.header = std::string(VORNFADER_VERSION) + " on " + bus->description();
  if (recorder) recorder->end("the panel started again");
  recorder = std::make_shared<trace::FlightRecorder>(std::move(recorderSettings), failed);
  if (!recorder->recording()) return bus;
  sinks.push_back(std::make_unique<RecorderSink>(recorder));
  panel::session::connect(sinks.back().get());
  drive::setLineTap([](std::string_view line, bool error) { panel::session::logged(line, error); });
  return std::make_unique<trace::RecordingBus>(std::move(bus), recorder);
}

std::shared_ptr<trace::FlightRecorder> current() {
  return recorder && recorder->recording() ? recorder : nullptr;
}

void drivesOpened(const std::vector<int>& nodes) {
  std::string list;
  for (const int id : nodes) list += (list.empty() ? "" : ",") + std::to_string(id);
  panel::session::event(trace::kDrivesEvent, 0, list);
}

}  // namespace session_recording
