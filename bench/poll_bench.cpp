// The feedback poll with 8 simulated drives on the demo's paced virtual bus (a 1 Mbit/s wire's
// time per frame): its share of the bus and of the GUI thread over a few seconds of polling at
// the pace the poll's timer keeps, and a fader step's time with the poll off and on. With the
// poll on, each step comes right after a poll read, the worst a step can meet: it waits for
// that read to end.
#include <fcntl.h>
#include <unistd.h>
#include <wx/app.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "bench.h"
#include "canopen/network.h"
#include "sim/demo_plant.h"
#include "vornfaderapp/feedback_poll.h"
#include "vornfaderapp/my_app.h"
#include "vornfaderapp/my_frame.h"

namespace bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kDrives = 8;
constexpr int kSteps = 400;
constexpr auto kPollTime = 4s;

struct StepFigures {
  double p99;
  double max;
};

StepFigures faderSteps(MyFrame& frame, FeedbackPoll* poll) {
  std::vector<double> samples;
  for (int i = 0; i < kSteps; ++i) {
    const auto start = Clock::now();
    if (poll != nullptr) poll->step();
    frame.pos_slider->SetValue(i % 2 == 0 ? 15 : 0);
    frame.slider_changed();
    samples.push_back(microsecondsSince(start));
  }
  const double max = *std::max_element(samples.begin(), samples.end());
  return {summarize(samples).p99, max};
}

}  // namespace

int runPoll() {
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
  int status = 0;
  {
    demo::DemoOptions options;
    options.nodes.clear();
    for (int id = 1; id <= kDrives; ++id) options.nodes.push_back(id);
    demo::DemoPlant plant(options);
    canopen::Network network;
    network.connect(plant.masterBus());
    MyApp::getVorns().clear();
    MyApp::updateNodes(std::make_shared<canopen::NodeList>(options.nodes));

    std::vector<MyFrame*> frames;
    // The panel's console lines of the set-up are no figures.
    std::fflush(stdout);
    const int console = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    for (int k = 0; k < kDrives; ++k) {
      auto* frame = new MyFrame(nullptr, wxID_ANY, "");
      frame->network = &network;
      frame->Move(200 * k, 0);
      frame->select_id();
      MyApp::addVorns(frame->getID());
      frame->state_click();
      frames.push_back(frame);
    }
    std::fflush(stdout);
    dup2(console, STDOUT_FILENO);
    close(console);
    close(null);

    FeedbackPoll poll(network);
    // The poll at its timer's pace: reads and pauses as the timer would run them.
    int reads = 0;
    Clock::duration inPoll{};
    Clock::duration lastRead{};
    const auto start = Clock::now();
    while (Clock::now() - start < kPollTime) {
      const auto began = Clock::now();
      if (poll.step()) ++reads;
      lastRead = Clock::now() - began;
      inPoll += lastRead;
      std::this_thread::sleep_for(FeedbackPoll::delayFor(frames.size(), lastRead));
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double wire = std::chrono::duration<double>(FeedbackPoll::kTransferWireTime).count();
    print("poll_reads_per_s", reads / elapsed);
    print("poll_period_per_drive_ms",
          std::chrono::duration<double, std::milli>(FeedbackPoll::delayFor(kDrives, {})).count() *
              2 * kDrives);
    print("poll_bus_percent", 100.0 * reads * wire / elapsed);
    print("poll_gui_percent", 100.0 * std::chrono::duration<double>(inPoll).count() / elapsed);

    const StepFigures off = faderSteps(*frames.front(), nullptr);
    const StepFigures on = faderSteps(*frames.front(), &poll);
    print("step_p99_us_poll_off", off.p99);
    print("step_max_us_poll_off", off.max);
    print("step_p99_us_poll_on", on.p99);
    print("step_max_us_poll_on", on.max);

    for (MyFrame* frame : frames) frame->Destroy();
    network.close();
    if (reads == 0) status = 1;
  }
  wxEntryCleanup();
  return status;
}

}  // namespace bench
