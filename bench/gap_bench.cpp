// How long a window goes without a new reading of its answering drive while the panel waits:
// three demo drives (5, 9, 12) on the paced virtual bus, the feedback poll on its thread, and
// the longest gap between two readings that the windows of the other drives received
//   gap_homing_ms       while node 5 homes for 8 s (the GUI thread in the homing wait)
//   gap_stop_silent_ms  over 3 s of quick stops to every drive, node 12 silent, one every 500 ms
//   gap_dialog_ms       while a message dialog holds the panel for 3 s
// Each gap runs from a reading to the next one, or to the end of the stretch.
#include <fcntl.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/modalhook.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "bench.h"
#include "canopen/network.h"
#include "drive/wait_hook.h"
#include "sim/demo_plant.h"
#include "vornfaderapp/feedback_poll.h"
#include "vornfaderapp/message_dialog.h"
#include "vornfaderapp/my_app.h"
#include "vornfaderapp/my_frame.h"
#include "vornfaderapp/stop_key.h"

namespace bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// The readings one window received, as it is looked at.
class GapMeter {
 public:
  explicit GapMeter(const MyFrame& frame) : frame_(frame) {}
  void look() {
    const std::optional<Clock::time_point> at = frame_.driveReport.readAt;
    if (!at || (last_ && *at == *last_)) return;
    if (last_) longest_ = std::max(longest_, *at - *last_);
    last_ = at;
  }
  void restart() {
    look();
    started_ = Clock::now();
    longest_ = {};
  }
  /// The longest gap since restart(), up to now.
  double longestMs() {
    look();
    Clock::duration longest = longest_;
    if (last_) {
      longest = std::max(longest, Clock::now() - std::max(*last_, started_));
    }
    return std::chrono::duration<double, std::milli>(longest).count();
  }

 private:
  const MyFrame& frame_;
  std::optional<Clock::time_point> last_;
  Clock::time_point started_ = Clock::now();
  Clock::duration longest_{};
};

/// The GUI thread's loop for `time`, `look` after every turn.
void runLoop(Clock::duration time, const std::function<void()>& look) {
  wxGUIEventLoop loop;
  const wxEventLoopActivator active(&loop);
  const auto end = Clock::now() + time;
  while (Clock::now() < end) {
    loop.DispatchTimeout(10);
    look();
  }
}

/// An operator who reads the message for `open` before pressing OK.
class SlowReader : public wxModalDialogHook {
 public:
  SlowReader(Clock::duration open, std::function<void()> look) : open_(open), look_(look) {
    Register();
  }
  ~SlowReader() override { Unregister(); }
  SlowReader(const SlowReader&) = delete;
  SlowReader& operator=(const SlowReader&) = delete;

 protected:
  int Enter(wxDialog*) override {
    runLoop(open_, look_);
    return wxID_OK;
  }
  void Exit(wxDialog*) override {}

 private:
  Clock::duration open_;
  std::function<void()> look_;
};

double longest(std::vector<GapMeter>& meters) {
  double out = 0;
  for (GapMeter& meter : meters) out = std::max(out, meter.longestMs());
  return out;
}

}  // namespace

int runGaps() {
  wxApp::SetInstance(new wxApp);
  int argc = 1;
  char name[] = "vornfader-bench";
  char* argv[] = {name, nullptr};
  if (!wxEntryStart(argc, argv)) {
    std::fprintf(stderr,
                 "vornfader-bench: the toolkit could not start: no display? Run it "
                 "under xvfb-run.\n");
    return 2;
  }
  {
    demo::DemoOptions options;
    options.nodes = {5, 9, 12};
    options.homingTime = 8000ms;
    demo::DemoPlant plant(options);
    canopen::Network network;
    network.connect(plant.masterBus());
    MyApp::getVorns().clear();
    MyApp::updateNodes(std::make_shared<canopen::NodeList>(options.nodes));

    // The panel's console lines are no figures.
    std::fflush(stdout);
    const int console = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    std::vector<MyFrame*> frames;
    for (int k = 0; k < 3; ++k) {
      auto* frame = new MyFrame(nullptr, wxID_ANY, "");
      frame->network = &network;
      frame->Move(200 * k, 0);
      frame->Show();
      frame->select_id();
      MyApp::addVorns(frame->getID());
      frames.push_back(frame);
    }
    FeedbackPoll poll(network);
    poll.start();
    std::vector<GapMeter> others{GapMeter(*frames[1]), GapMeter(*frames[2])};
    const auto lookAll = [&] {
      for (GapMeter& meter : others) meter.look();
    };
    runLoop(1s, lookAll);

    // Node 5 homes; nodes 9 and 12 answer.
    frames[0]->home_click();  // armed
    for (GapMeter& meter : others) meter.restart();
    {
      const drive::WaitHook hook([&] {
        poll.showDuringWait();
        lookAll();
      });
      frames[0]->home_click();  // the homing
    }
    const double homing = longest(others);

    // Node 12 falls silent; quick stops to every drive; nodes 5 and 9 answer.
    sim::FaultSettings faults = plant.host().drive(12).faults();
    faults.powerLost = true;
    plant.host().drive(12).setFaults(faults);
    runLoop(1500ms, lookAll);
    std::vector<GapMeter> answering{GapMeter(*frames[0]), GapMeter(*frames[1])};
    const auto lookAnswering = [&] {
      for (GapMeter& meter : answering) meter.look();
    };
    for (GapMeter& meter : answering) meter.restart();
    for (int i = 0; i < 6; ++i) {
      stop_key::stopEveryDrive();
      runLoop(500ms, lookAnswering);
    }
    const double stop = longest(answering);

    // A message holds the panel.
    for (GapMeter& meter : answering) meter.restart();
    {
      const SlowReader reader(3s, lookAnswering);
      showMessage("Max Torque Value Exceeded!");
    }
    const double dialog = longest(answering);

    std::fflush(stdout);
    dup2(console, STDOUT_FILENO);
    close(console);
    close(null);
    print("gap_homing_ms", homing);
    print("gap_stop_silent_ms", stop);
    print("gap_dialog_ms", dialog);
    poll.stop();
    for (MyFrame* frame : frames) frame->Destroy();
    network.close();
  }
  wxEntryCleanup();
  return 0;
}

}  // namespace bench
