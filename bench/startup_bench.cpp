// The panel's start-up on simulated drives on the virtual bus (under a display, e.g. Xvfb):
// the time start-up takes beyond its mandated pauses for 1, 3 and 8 drives (each the median of
// several starts), what each further drive adds (the slope from 1 to 8 drives), the panel's own
// share with 3 drives (beyond the toolkit's floor of as many bare frames, measured in the same
// run, and beyond the probe's time on the wire), the probe's time, the resident memory with 6
// windows open and the CPU used over 10 idle seconds (of the panel and its in-process drives,
// and of the panel alone with 8 drives in another process). Each figure that involves the toolkit
// comes from a fresh child process, as a user's start would.
//   startup --drives N        one start-up with N drives, with the time of each step between
//                             the pauses (step 0: the first window and the probe)
//   startup --floor KIND N    N windows without drives or pauses, each timed, and the memory:
//                             KIND wx (bare frames), layout (the layout only), window (the
//                             window class)
//   startup --idle N          the idle CPU with N drives in a process of their own, with the
//                             feedback poll on and off (idle_bench.cpp)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/timer.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench.h"
#include "canopen/network.h"
#include "dictionary/cia301.h"
#include "sim/demo_plant.h"
#include "vornfaderapp/my_app.h"
#include "vornfaderapp/my_frame.h"

namespace bench {
namespace {

using namespace std::chrono_literals;

constexpr auto kIdleTime = 10s;

/// In a child: where its figures go while its standard output is the panel's console.
int figuresFd = -1;

void figure(const std::string& name, double value) {
  std::fflush(stdout);
  const int console = dup(STDOUT_FILENO);
  dup2(figuresFd, STDOUT_FILENO);
  print(name, value);
  dup2(console, STDOUT_FILENO);
  close(console);
}

demo::DemoOptions drives(int count) {
  demo::DemoOptions options;
  options.nodes.clear();
  for (int id = 1; id <= count; ++id) options.nodes.push_back(id * 3);
  return options;
}

double residentMegabytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/// Ends the event loop after a while without waking anything in between.
class StopAfter : public wxTimer {
 public:
  void Notify() override { wxTheApp->ExitMainLoop(); }
};

/// Notes when the master sends its first frame, the probe's first request: everything before it
/// is the bus connection and the first window.
class FirstSendBus : public can::Bus {
 public:
  FirstSendBus(std::unique_ptr<can::Bus> inner, std::chrono::steady_clock::time_point& first)
      : inner_(std::move(inner)), first_(first) {}
  void send(const can::CanFrame& frame) override {
    if (!sent_.exchange(true)) first_ = std::chrono::steady_clock::now();
    inner_->send(frame);
  }
  std::optional<can::CanFrame> receive() override { return inner_->receive(); }
  void setReceiveFilter(const can::ReceiveFilter& filter) override {
    inner_->setReceiveFilter(filter);
  }
  void close() override { inner_->close(); }
  std::string description() const override { return inner_->description(); }

 private:
  std::unique_ptr<can::Bus> inner_;
  std::chrono::steady_clock::time_point& first_;
  std::atomic<bool> sent_{false};
};

/// In a child process: wx, the drives, MyApp::OnInit, then the figures. Returns the exit status.
int runPanel(int count, bool idleFigures, bool steps) {
  wxApp::SetInstance(new MyApp);
  int argc = 1;
  char name[] = "vornfader-bench";
  char* argv[] = {name, nullptr};
  if (!wxEntryStart(argc, argv)) {
    std::fprintf(stderr,
                 "vornfader-bench: the toolkit could not start (%d drives): no display? Run it "
                 "under xvfb-run.\n",
                 count);
    return 2;
  }
  demo::DemoPlant plant(drives(count));
  std::chrono::steady_clock::time_point firstSend;
  MyApp::busOverride = [&] { return std::make_unique<FirstSendBus>(plant.masterBus(), firstSend); };

  // The pauses count as long as they really took: a sleep that the scheduler ends late on a
  // busy machine is no start-up work, and what start-up does inside a pause (the next window's
  // set-up) costs no time beyond it. The time between pauses is the work itself: before the
  // first pause the first window and the probe, before each further one the window before it.
  double pausedMs = 0;
  std::vector<double> stepsMs;
  const auto sleep = MyApp::pause;
  const auto start = std::chrono::steady_clock::now();
  auto stepStart = start;
  MyApp::pause = [&](std::chrono::milliseconds duration, const std::function<void()>& meanwhile) {
    stepsMs.push_back(microsecondsSince(stepStart) / 1000.0);
    const auto pauseStart = std::chrono::steady_clock::now();
    sleep(duration, meanwhile);
    pausedMs += microsecondsSince(pauseStart) / 1000.0;
    stepStart = std::chrono::steady_clock::now();
  };
  if (!wxTheApp->CallOnInit()) {
    std::fprintf(stderr, "vornfader-bench: start-up failed with %d drives\n", count);
    return 1;
  }
  const double total = microsecondsSince(start) / 1000.0;
  const std::string suffix = std::to_string(count) + "_drives";
  figure("startup_overhead_ms_" + suffix, total - pausedMs);
  if (steps) {
    figure("startup_first_window_ms_" + suffix,
           std::chrono::duration<double, std::milli>(firstSend - start).count());
    stepsMs.push_back(microsecondsSince(stepStart) / 1000.0);
    for (std::size_t k = 0; k < stepsMs.size(); ++k) {
      figure("startup_step_" + std::to_string(k) + "_ms_" + suffix, stepsMs[k]);
    }
  }

  if (idleFigures) {
    StopAfter settle;
    settle.StartOnce(1000);  // let every window draw itself first
    wxTheApp->MainLoop();
    figure("rss_mb_" + std::to_string(count) + "_windows", residentMegabytes());

    StopAfter stop;
    const double cpuBefore = cpuSeconds();
    const auto idleStart = std::chrono::steady_clock::now();
    stop.StartOnce(static_cast<int>(std::chrono::milliseconds(kIdleTime).count()));
    wxTheApp->MainLoop();
    const double wall = microsecondsSince(idleStart) / 1e6;
    figure("idle_cpu_percent", 100.0 * (cpuSeconds() - cpuBefore) / wall);
  }
  std::fflush(stdout);
  return 0;
}

/// What the toolkit costs on its own: `count` windows of one kind, each created and shown, then
/// a second of the event loop. "wx": bare 200 x 700 frames; "layout": the fader window's layout
/// without its window class; "window": the window class without a drive.
int runFloor(const std::string& kind, int count, bool perWindow) {
  wxApp::SetInstance(new wxApp);
  int argc = 1;
  char name[] = "vornfader-bench";
  char* argv[] = {name, nullptr};
  if (!wxEntryStart(argc, argv)) {
    std::fprintf(stderr, "vornfader-bench: the toolkit could not start (%d %s windows)\n", count,
                 kind.c_str());
    return 2;
  }
  const double rssBefore = residentMegabytes();
  for (int k = 0; k < count; ++k) {
    const auto start = std::chrono::steady_clock::now();
    wxFrame* frame = nullptr;
    if (kind == "wx") {
      frame = new wxFrame(nullptr, wxID_ANY, "bare", wxDefaultPosition, wxSize(200, 700));
    } else if (kind == "layout") {
      frame = new vornfaderapp_frame(nullptr, wxID_ANY, "");
    } else {
      frame = new MyFrame(nullptr, wxID_ANY, "");
    }
    frame->Move(200 * k, 100);
    frame->Show();
    if (perWindow || k == 0) {
      figure("floor_" + kind + "_window_" + std::to_string(k + 1) + "_ms",
             microsecondsSince(start) / 1000.0);
    }
  }
  StopAfter settle;
  settle.StartOnce(1000);
  wxTheApp->MainLoop();
  figure("floor_" + kind + "_rss_mb_toolkit_started", rssBefore);
  figure("floor_" + kind + "_rss_mb_" + std::to_string(count) + "_windows", residentMegabytes());
  std::fflush(stdout);
  return 0;
}

/// What a child process reported: its exit status and its figures in the order given.
struct ChildResult {
  int status = 1;
  std::vector<std::pair<std::string, double>> figures;

  double at(const std::string& name) const {
    for (const auto& [figureName, value] : figures) {
      if (figureName == name) return value;
    }
    return std::nan("");
  }
  void printAll() const {
    for (const auto& [name, value] : figures) print(name, value);
  }
};

/// Runs `run` in a child process; its figures come back through a pipe.
template <typename Run>
ChildResult forked(Run run) {
  std::fflush(stdout);
  int channel[2];
  if (pipe(channel) != 0) return {};
  const pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    close(channel[0]);
    // The panel's console is not a figure: keep it out of the bench's standard output.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::_Exit(1);
    figuresFd = channel[1];
    const int status = run();
    std::fflush(nullptr);
    std::_Exit(status);
  }
  close(channel[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(channel[0]);
  ChildResult result;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto colon = line.find(": ");
    if (colon != std::string::npos) {
      result.figures.emplace_back(line.substr(0, colon), std::stod(line.substr(colon + 2)));
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  return result;
}

ChildResult inChild(int count, bool idleFigures, bool steps = false) {
  // The windows and the toolkit go with the child process, as in the panel.
  return forked([=] { return runPanel(count, idleFigures, steps); });
}

/// The probe alone: until it returns, and until every drive's answer is in.
void probeFigures(int count) {
  demo::DemoPlant plant(drives(count));
  canopen::Network network;
  network.connect(plant.masterBus());
  const auto start = std::chrono::steady_clock::now();
  network.probe();
  print("probe_ms_" + std::to_string(count) + "_drives", microsecondsSince(start) / 1000.0);
  while (network.answeringNodes()->size() < static_cast<std::size_t>(count) &&
         std::chrono::steady_clock::now() - start < 1s) {
    std::this_thread::sleep_for(100us);
  }
  print("probe_all_answers_ms_" + std::to_string(count) + "_drives",
        microsecondsSince(start) / 1000.0);
  network.close();
}

double median(std::vector<double> samples) {
  std::erase_if(samples, [](double v) { return std::isnan(v); });
  if (samples.empty()) return std::nan("");
  std::sort(samples.begin(), samples.end());
  const std::size_t middle = samples.size() / 2;
  return samples.size() % 2 == 1 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
}

/// One start-up's overhead with `count` drives; counts a failed start.
double overheadOnce(int count, int& failures) {
  const ChildResult result = inChild(count, false);
  failures += result.status != 0;
  return result.at("startup_overhead_ms_" + std::to_string(count) + "_drives");
}

/// The toolkit's floor: `count` bare frames created and shown, all together.
double floorOnce(int count, int& failures) {
  const ChildResult result = forked([=] { return runFloor("wx", count, true); });
  failures += result.status != 0;
  double total = 0;
  for (int k = 1; k <= count; ++k) {
    total += result.at("floor_wx_window_" + std::to_string(k) + "_ms");
  }
  return total;
}

}  // namespace

int runStartup(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--drives") {
    const ChildResult result = inChild(std::stoi(argv[2]), false, true);
    result.printAll();
    return result.status;
  }
  if (argc == 3 && std::string(argv[1]) == "--idle") {
    const int count = std::stoi(argv[2]);
    const int withPoll = runIdleApart(count, true);
    return std::max(withPoll, runIdleApart(count, false));
  }
  if (argc == 4 && std::string(argv[1]) == "--floor") {
    const std::string kind = argv[2];
    const int count = std::stoi(argv[3]);
    const ChildResult result = forked([&] { return runFloor(kind, count, true); });
    result.printAll();
    return result.status;
  }
  int failures = 0;
  // Interleaved, so that a change of the machine's load touches every count alike.
  constexpr int kRuns = 5;
  std::vector<double> one;
  std::vector<double> three;
  std::vector<double> eight;
  std::vector<double> floor3;
  for (int run = 0; run < kRuns; ++run) {
    one.push_back(overheadOnce(1, failures));
    three.push_back(overheadOnce(3, failures));
    eight.push_back(overheadOnce(8, failures));
    floor3.push_back(floorOnce(3, failures));
  }
  const double overhead1 = median(one);
  const double overhead3 = median(three);
  const double overhead8 = median(eight);
  const double floor = median(floor3);
  print("startup_overhead_ms_1_drives", overhead1);
  print("startup_overhead_ms_3_drives", overhead3);
  print("startup_overhead_ms_8_drives", overhead8);
  print("startup_per_drive_ms", (overhead8 - overhead1) / 7);
  print("floor_wx_3_windows_ms", floor);
  // The probe's 127 requests take their time on the wire whatever the panel does.
  const double probeWireMs = std::chrono::duration<double, std::milli>(
                                 drives(3).frameTime * dictionary::cia301::kMaxNodeId)
                                 .count();
  print("probe_wire_ms", probeWireMs);
  print("startup_own_ms_3_drives", overhead3 - floor - probeWireMs);

  const ChildResult six = inChild(6, true);
  failures += six.status != 0;
  six.printAll();
  // The toolkit's own floor beside the panel's figures.
  const ChildResult bare = forked([] { return runFloor("wx", 6, false); });
  failures += bare.status != 0;
  bare.printAll();
  // With the drives in a process of their own, as on a real bus.
  failures += runIdleApart(8, true) != 0;
  failures += runIdleApart(8, false) != 0;
  // Threads only from here on, after the last fork.
  for (const int count : {1, 3, 8}) probeFigures(count);
  return failures == 0 ? 0 : 1;
}

}  // namespace bench
