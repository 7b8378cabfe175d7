// The feedback poll with 8 simulated drives on the demo's paced virtual bus (a 1 Mbit/s wire's
// time per frame): over a few seconds of polling on its thread, its share of the bus, of one
// core (the poll's thread) and of the GUI thread (showing what it hands over), and a fader
// step's time with the poll off and on. With the poll on, its reads go on beside the steps, so a
// step may wait for a read in flight.
#include <fcntl.h>
#include <unistd.h>
#include <wx/app.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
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

/// The calling thread's processor time.
double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

StepFigures faderSteps(MyFrame& frame, FeedbackPoll* poll) {
  std::vector<double> samples;
  for (int i = 0; i < kSteps; ++i) {
    const auto start = Clock::now();
    if (poll != nullptr) poll->showHandOver();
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

    const StepFigures off = faderSteps(*frames.front(), nullptr);
    FeedbackPoll poll(network);
    // The poll's thread counts its reads and, with each, its own processor time.
    std::atomic<int> reads{0};
    std::atomic<double> pollCpu{0};
    poll.poll().setObserver([&](const panel::Reading&) {
      reads.fetch_add(1);
      pollCpu.store(threadCpuSeconds());
    });
    const double guiBefore = threadCpuSeconds();
    poll.start();
    const auto start = Clock::now();
    // The GUI thread shows what the poll hands over, as its loop would.
    while (Clock::now() - start < kPollTime) {
      poll.showHandOver();
      std::this_thread::sleep_for(10ms);
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const int counted = reads.load();
    const double wire = std::chrono::duration<double>(FeedbackPoll::kTransferWireTime).count();
    print("poll_reads_per_s", counted / elapsed);
    print("poll_period_per_drive_ms", 1000.0 * elapsed / (counted / 2.0 / kDrives));
    print("poll_bus_percent", 100.0 * counted * wire / elapsed);
    print("poll_thread_cpu_percent", 100.0 * pollCpu.load() / elapsed);
    print("poll_gui_percent", 100.0 * (threadCpuSeconds() - guiBefore) / elapsed);

    const StepFigures on = faderSteps(*frames.front(), &poll);
    poll.stop();
    print("step_p99_us_poll_off", off.p99);
    print("step_max_us_poll_off", off.max);
    print("step_p99_us_poll_on", on.p99);
    print("step_max_us_poll_on", on.max);

    for (MyFrame* frame : frames) frame->Destroy();
    network.close();
    if (counted == 0) status = 1;
  }
  wxEntryCleanup();
  return status;
}

}  // namespace bench
